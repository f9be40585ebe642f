-- Every quote list opens with the same two common table expressions, the
-- latest reminder of each quote (the highest kind, the last sent of that kind),
-- and the same columns, joins and status filter; the lists differ only in
-- their date conditions and their order.

-- name: GetExpiringSoonQuotes :many
WITH ranked_reminders AS (
    SELECT
        id,
        quote_id,
        reminder_type,
        date_sent,
        username,
        ROW_NUMBER() OVER (
            PARTITION BY quote_id
            ORDER BY reminder_type DESC, date_sent DESC
        ) AS rn
    FROM quote_reminders
),
latest_quote_reminder AS (
    SELECT
        id,
        quote_id,
        reminder_type,
        date_sent,
        username
    FROM ranked_reminders
    WHERE rn = 1
)
SELECT
    d.id AS document_id,
    u.username,
    e.id AS enquiry_id,
    e.title AS enquiry_ref,
    uu.first_name AS customer_name,
    uu.email AS customer_email,
    q.date_issued,
    q.valid_until,
    COALESCE(lqr.reminder_type, 0) AS latest_reminder_type,
    COALESCE(lqr.date_sent, CAST('1970-01-01 00:00:00' AS DATETIME)) AS latest_reminder_sent_time
FROM quotes q
JOIN documents d ON d.id = q.document_id
JOIN users u ON u.id = d.user_id
JOIN enquiries e ON e.id = q.enquiry_id
JOIN users uu ON uu.id = e.contact_user_id
LEFT JOIN latest_quote_reminder lqr ON d.id = lqr.quote_id
WHERE e.status_id = 5
    AND q.valid_until >= CURRENT_DATE
    AND q.valid_until <= DATE_ADD(CURRENT_DATE, INTERVAL ? DAY)
ORDER BY q.valid_until ASC

-- name: GetExpiringSoonQuotesOnDay :many
WITH ranked_reminders AS (
    SELECT
        id,
        quote_id,
        reminder_type,
        date_sent,
        username,
        ROW_NUMBER() OVER (
            PARTITION BY quote_id
            ORDER BY reminder_type DESC, date_sent DESC
        ) AS rn
    FROM quote_reminders
),
latest_quote_reminder AS (
    SELECT
        id,
        quote_id,
        reminder_type,
        date_sent,
        username
    FROM ranked_reminders
    WHERE rn = 1
)
SELECT
    d.id AS document_id,
    u.username,
    e.id AS enquiry_id,
    e.title AS enquiry_ref,
    uu.first_name AS customer_name,
    uu.email AS customer_email,
    q.date_issued,
    q.valid_until,
    COALESCE(lqr.reminder_type, 0) AS latest_reminder_type,
    COALESCE(lqr.date_sent, CAST('1970-01-01 00:00:00' AS DATETIME)) AS latest_reminder_sent_time
FROM quotes q
JOIN documents d ON d.id = q.document_id
JOIN users u ON u.id = d.user_id
JOIN enquiries e ON e.id = q.enquiry_id
JOIN users uu ON uu.id = e.contact_user_id
LEFT JOIN latest_quote_reminder lqr ON d.id = lqr.quote_id
WHERE e.status_id = 5
    AND q.valid_until >= CURRENT_DATE
    AND q.valid_until = DATE_ADD(CURRENT_DATE, INTERVAL ? DAY)
ORDER BY q.valid_until ASC

-- name: GetRecentlyExpiredQuotes :many
WITH ranked_reminders AS (
    SELECT
        id,
        quote_id,
        reminder_type,
        date_sent,
        username,
        ROW_NUMBER() OVER (
            PARTITION BY quote_id
            ORDER BY reminder_type DESC, date_sent DESC
        ) AS rn
    FROM quote_reminders
),
latest_quote_reminder AS (
    SELECT
        id,
        quote_id,
        reminder_type,
        date_sent,
        username
    FROM ranked_reminders
    WHERE rn = 1
)
SELECT
    d.id AS document_id,
    u.username,
    e.id AS enquiry_id,
    e.title AS enquiry_ref,
    uu.first_name AS customer_name,
    uu.email AS customer_email,
    q.date_issued,
    q.valid_until,
    COALESCE(lqr.reminder_type, 0) AS latest_reminder_type,
    COALESCE(lqr.date_sent, CAST('1970-01-01 00:00:00' AS DATETIME)) AS latest_reminder_sent_time
FROM quotes q
JOIN documents d ON d.id = q.document_id
JOIN users u ON u.id = d.user_id
JOIN enquiries e ON e.id = q.enquiry_id
JOIN users uu ON uu.id = e.contact_user_id
LEFT JOIN latest_quote_reminder lqr ON d.id = lqr.quote_id
WHERE e.status_id = 5
    AND q.valid_until < CURRENT_DATE
    AND valid_until >= DATE_SUB(CURRENT_DATE, INTERVAL ? DAY)
ORDER BY q.valid_until DESC

-- name: GetRecentlyExpiredQuotesOnDay :many
WITH ranked_reminders AS (
    SELECT
        id,
        quote_id,
        reminder_type,
        date_sent,
        username,
        ROW_NUMBER() OVER (
            PARTITION BY quote_id
            ORDER BY reminder_type DESC, date_sent DESC
        ) AS rn
    FROM quote_reminders
),
latest_quote_reminder AS (
    SELECT
        id,
        quote_id,
        reminder_type,
        date_sent,
        username
    FROM ranked_reminders
    WHERE rn = 1
)
SELECT
    d.id AS document_id,
    u.username,
    e.id AS enquiry_id,
    e.title AS enquiry_ref,
    uu.first_name AS customer_name,
    uu.email AS customer_email,
    q.date_issued,
    q.valid_until,
    COALESCE(lqr.reminder_type, 0) AS latest_reminder_type,
    COALESCE(lqr.date_sent, CAST('1970-01-01 00:00:00' AS DATETIME)) AS latest_reminder_sent_time
FROM quotes q
JOIN documents d ON d.id = q.document_id
JOIN users u ON u.id = d.user_id
JOIN enquiries e ON e.id = q.enquiry_id
JOIN users uu ON uu.id = e.contact_user_id
LEFT JOIN latest_quote_reminder lqr ON d.id = lqr.quote_id
WHERE e.status_id = 5
    AND q.valid_until < CURRENT_DATE
    AND valid_until = DATE_SUB(CURRENT_DATE, INTERVAL ? DAY)
ORDER BY q.valid_until DESC

-- The reminder run's one read per rule when it catches up missed days: the
-- quotes valid until a day from the first to the second bind's days after the
-- database's today (negative: before it), each with that distance, counted
-- from the same today, so a row knows how late its reminder is.
-- name: GetDueQuotesBetween :many
WITH ranked_reminders AS (
    SELECT
        id,
        quote_id,
        reminder_type,
        date_sent,
        username,
        ROW_NUMBER() OVER (
            PARTITION BY quote_id
            ORDER BY reminder_type DESC, date_sent DESC
        ) AS rn
    FROM quote_reminders
),
latest_quote_reminder AS (
    SELECT
        id,
        quote_id,
        reminder_type,
        date_sent,
        username
    FROM ranked_reminders
    WHERE rn = 1
)
SELECT
    d.id AS document_id,
    u.username,
    e.id AS enquiry_id,
    e.title AS enquiry_ref,
    uu.first_name AS customer_name,
    uu.email AS customer_email,
    q.date_issued,
    q.valid_until,
    COALESCE(lqr.reminder_type, 0) AS latest_reminder_type,
    COALESCE(lqr.date_sent, CAST('1970-01-01 00:00:00' AS DATETIME)) AS latest_reminder_sent_time,
    DATEDIFF(q.valid_until, CURRENT_DATE) AS days_ahead
FROM quotes q
JOIN documents d ON d.id = q.document_id
JOIN users u ON u.id = d.user_id
JOIN enquiries e ON e.id = q.enquiry_id
JOIN users uu ON uu.id = e.contact_user_id
LEFT JOIN latest_quote_reminder lqr ON d.id = lqr.quote_id
WHERE e.status_id = 5
    AND q.valid_until >= DATE_ADD(CURRENT_DATE, INTERVAL ? DAY)
    AND q.valid_until <= DATE_ADD(CURRENT_DATE, INTERVAL ? DAY)
ORDER BY q.valid_until DESC

-- name: GetQuoteRemindersByType :many
SELECT id, quote_id, reminder_type, date_sent, username
FROM quote_reminders
WHERE quote_id = ? AND reminder_type = ?
ORDER BY date_sent ASC

-- The reminders of a quote of one kind or a later one: a kind caught up late
-- must not go once a later one is recorded.
-- name: GetQuoteRemindersFromType :many
SELECT id, quote_id, reminder_type, date_sent, username
FROM quote_reminders
WHERE quote_id = ? AND reminder_type >= ?
ORDER BY reminder_type ASC, date_sent ASC

-- name: InsertQuoteReminder :execresult
INSERT INTO quote_reminders (quote_id, reminder_type, date_sent, username)
VALUES (?, ?, ?, ?)

-- Withdraws a reminder row written before its mail went out, once the relay
-- has refused that mail, so that a later run tries it again.
-- name: DeleteQuoteReminder :execresult
DELETE FROM quote_reminders
WHERE id = ?
