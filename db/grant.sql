-- The least privilege the back-office service needs, as a role.
--
-- Run it in the service's schema (the tables are named without a schema, so
-- they are the current database's):
--     mariadb kel < db/grant.sql
-- then give the role to the service's user and make it the user's default:
--     GRANT kel_backoffice TO 'kel'@'%';
--     SET DEFAULT ROLE kel_backoffice FOR 'kel'@'%';      -- MariaDB
--     SET DEFAULT ROLE kel_backoffice TO 'kel'@'%';       -- MySQL 8
--
-- The page and the reminder run read five tables. The run writes one: it
-- reserves each reminder with an INSERT before the mail goes, and DELETEs
-- that reservation again when the relay refuses the mail, so that a later
-- run can try once more. The named locks that keep a reminder at most once
-- across processes (GET_LOCK, RELEASE_LOCK) need no privilege. Of users,
-- which also holds what the service has no business reading, only the
-- columns the quote lists name are granted.
CREATE ROLE IF NOT EXISTS kel_backoffice;
GRANT SELECT ON quotes TO kel_backoffice;
GRANT SELECT ON documents TO kel_backoffice;
GRANT SELECT ON enquiries TO kel_backoffice;
GRANT SELECT (id, username, first_name, email) ON users TO kel_backoffice;
GRANT SELECT, INSERT, DELETE ON quote_reminders TO kel_backoffice;
