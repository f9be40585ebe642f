-- 25 quotes expiring within the next 7 days and 25 expired within the last 60
-- (quotes 1-50), 50 more outside both windows (51-100), a third of them
-- reminded once and a sixth twice; five owners, one contact per enquiry.
INSERT INTO users (id, username, first_name, last_name, email, type, enabled, archived)
SELECT seq, CONCAT('owner', seq), 'Owner', 'User', CONCAT('owner', seq, '@example.com'), 'user', 1, 0
FROM seq_1_to_5;
INSERT INTO users (id, username, first_name, last_name, email, type, enabled, archived)
SELECT 1000 + seq, CONCAT('contact', seq), CONCAT('Customer ', seq), 'Contact',
       CONCAT('customer', seq, '@example.com'), 'contact', 1, 0
FROM seq_1_to_100;
INSERT INTO enquiries (id, created, title, user_id, customer_id, contact_id, contact_user_id, state_id,
                       country_id, principle_id, status_id, comments, principle_code, gst, posted, archived)
SELECT seq, NOW(), CONCAT('ENQ-', seq, ' Pump spares and seals'), 1 + seq % 5, 1, 0, 1000 + seq, 1, 1, 1, 5, '',
       0, 0, 0, 0
FROM seq_1_to_100;
INSERT INTO documents (id, type, created, user_id, doc_page_count, kel_reference, pdf_filename, pdf_created_at,
                       pdf_created_by_user_id, revision, email_sent_at, email_sent_by_user_id)
SELECT seq, 'quote', NOW(), 1 + seq % 5, 1, CONCAT('Q-', seq), 'q.pdf', NOW(), 1, 0, NOW(), 1
FROM seq_1_to_100;
INSERT INTO quotes (document_id, enquiry_id, date_issued, valid_until)
SELECT seq, seq, CURRENT_DATE - INTERVAL 30 DAY,
       CASE
         WHEN seq <= 25 THEN CURRENT_DATE + INTERVAL (seq % 8) DAY
         WHEN seq <= 50 THEN CURRENT_DATE - INTERVAL (1 + seq % 60) DAY
         WHEN seq <= 75 THEN CURRENT_DATE + INTERVAL (8 + seq) DAY
         ELSE CURRENT_DATE - INTERVAL (61 + seq) DAY
       END
FROM seq_1_to_100;
INSERT INTO quote_reminders (quote_id, reminder_type, date_sent, username)
SELECT seq, 1, NOW() - INTERVAL 8 DAY, 'owner1' FROM seq_1_to_100 WHERE seq % 3 = 0
UNION ALL
SELECT seq, 2, NOW() - INTERVAL 1 DAY, 'owner1' FROM seq_1_to_100 WHERE seq % 6 = 0;
