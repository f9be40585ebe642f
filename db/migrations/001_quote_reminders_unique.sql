-- A unique key on quote_reminders (quote_id, reminder_type): with it, the
-- reservation's INSERT decides which run sends a reminder, also where named
-- locks do not reach across servers (a Galera cluster keeps them per node).
--
-- Run it once, in the service's schema, as a user that may alter the table
-- and create a procedure (not the service's own user):
--     mariadb kel < db/migrations/001_quote_reminders_unique.sql
--
-- If the table already holds a reminder kind twice for one quote, the key
-- cannot be added: the pairs are listed, the run stops with an error and the
-- table is left as it was. Decide which row of each pair stays, delete the
-- others, and run it again. Running it when the key is there changes nothing.
--
-- MariaDB 10.11 and MySQL 8 both take this text (the mariadb and mysql
-- clients both know DELIMITER). A refused run leaves the procedure
-- kel_migration_001 behind; the next run replaces it and drops it.

DROP PROCEDURE IF EXISTS kel_migration_001;

DELIMITER ;;
CREATE PROCEDURE kel_migration_001()
BEGIN
  IF EXISTS (SELECT 1 FROM quote_reminders GROUP BY quote_id, reminder_type HAVING COUNT(*) > 1) THEN
    SELECT quote_id, reminder_type, COUNT(*) AS reminders, MIN(date_sent) AS first_sent, MAX(date_sent) AS last_sent
    FROM quote_reminders
    GROUP BY quote_id, reminder_type
    HAVING COUNT(*) > 1
    ORDER BY quote_id, reminder_type;
    SIGNAL SQLSTATE '45000'
      SET MESSAGE_TEXT = 'quote_reminders holds the (quote_id, reminder_type) pairs listed above more than once; nothing was changed';
  END IF;
  -- Any unique key on exactly these two columns will do, whatever its name.
  IF NOT EXISTS (
    SELECT 1
    FROM information_schema.statistics
    WHERE table_schema = DATABASE() AND table_name = 'quote_reminders' AND non_unique = 0
    GROUP BY index_name
    HAVING COUNT(*) = 2
       AND SUM(column_name = 'quote_id' AND seq_in_index IN (1, 2)) = 1
       AND SUM(column_name = 'reminder_type' AND seq_in_index IN (1, 2)) = 1
  ) THEN
    ALTER TABLE quote_reminders ADD UNIQUE KEY quote_reminders_quote_kind (quote_id, reminder_type);
  END IF;
END;;
DELIMITER ;

CALL kel_migration_001();
DROP PROCEDURE kel_migration_001;
