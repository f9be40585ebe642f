-- Demo data for scripts/demo: a handful of customers and quotes whose dates
-- are relative to the day the demo starts, so the outstanding-quotes page and
-- the reminder run always have something to show.

INSERT INTO countries (id, name) VALUES (1, 'Australia'), (2, 'New Zealand');
INSERT INTO states (id, name, shortform, enqform) VALUES
  (1, 'New South Wales', 'NSW', 'NSW'), (2, 'Victoria', 'VIC', 'VIC'), (3, 'Queensland', 'QLD', 'QLD');
INSERT INTO statuses (id, name, color) VALUES
  (1, 'New', '#6b7280'), (2, 'Assigned', '#2563eb'), (3, 'Quoting', '#d97706'),
  (4, 'Lost', '#dc2626'), (5, 'Quoted', '#059669'), (6, 'Won', '#16a34a');
INSERT INTO principles (id, name, short_name, code) VALUES
  (1, 'Hartmann Instruments GmbH', 'Hartmann', 101), (2, 'Nordic Flow Systems AB', 'Nordic Flow', 102);

-- Office users own documents and enquiries; contacts are the customers' people.
INSERT INTO users (id, username, first_name, last_name, email, type, enabled, archived) VALUES
  (1, 'jsmith', 'John', 'Smith', 'john.smith@kel.example', 'user', 1, 0),
  (2, 'mary-ann o''neil', 'Mary-Ann', 'O''Neil', 'maryann@kel.example', 'user', 1, 0),
  (3, 'ann_lee', 'Ann', 'Lee', 'ann.lee@kel.example', 'user', 1, 0),
  (10, 'c.nguyen', 'Chris', 'Nguyen', 'chris.nguyen@harbourlabs.example', 'contact', 1, 0),
  (11, 'p.walker', '  Priya ', 'Walker', 'priya@coastalwater.example', 'contact', 1, 0),
  (12, 'd.muller', 'Daniel', 'Müller', 'daniel.mueller@southernmining.example', 'contact', 1, 0),
  (13, 'l.tan', 'Li', 'Tan', 'li.tan@uniresearch.example', 'contact', 1, 0),
  (14, 'r.brown', 'Rosa', 'Brown', 'rosa.brown@metrofoods.example', 'contact', 1, NULL);

INSERT INTO customers (id, name, trading_name, abn, created, notes, discount_pricing_policies, payment_terms,
                       customer_category_id, url, country_id) VALUES
  (1, 'Harbour Labs Pty Ltd', 'Harbour Labs', '51 824 753 556', NOW(), '', '', '30 days', 1, 'https://harbourlabs.example', 1),
  (2, 'Coastal Water Authority', 'Coastal Water', NULL, NOW(), '', 'Government pricing', '30 days', 2, '', 1),
  (3, 'Southern Mining Co', 'Southern Mining', '33 102 417 032', NOW(), '', '', '14 days', 1, '', 1),
  (4, 'University Research Partners', 'UniResearch', NULL, NOW(), '', 'Education discount', '30 days', 3, '', 2),
  (5, 'Metro Foods Ltd', 'Metro Foods', NULL, NOW(), '', '', 'COD', 1, '', 1);

-- Enquiry status 5 is "Quoted": only those quotes are tracked.
INSERT INTO enquiries (id, created, title, user_id, customer_id, contact_id, contact_user_id, state_id, country_id,
                       principle_id, status_id, comments, principle_code, gst, posted, archived) VALUES
  (101, NOW(), 'ENQ-2401 Flow meters, treatment plant upgrade', 1, 2, 0, 11, 1, 1, 2, 5, '', 102, 1, 0, 0),
  (102, NOW(), 'ENQ-2402 Spectrometer service kit', 2, 1, 0, 10, 1, 1, 1, 5, '', 101, 1, 0, 0),
  (103, NOW(), 'ENQ-2403 Slurry pumps', 3, 3, 0, 12, 3, 1, 2, 5, '', 102, 1, 0, 0),
  (104, NOW(), 'ENQ-2404 Lab balances x4', 1, 4, 0, 13, 2, 2, 1, 5, '', 101, 0, 0, 0),
  (105, NOW(), 'ENQ-2405 Cold-room sensors', 2, 5, 0, 14, 2, 1, 1, 5, '', 101, 1, 0, 0),
  (106, NOW(), 'ENQ-2406 Pressure transmitters', 3, 1, 0, 10, 1, 1, 2, 5, '', 102, 1, 0, 0),
  (107, NOW(), 'ENQ-2407 Dosing pump spares', 1, 2, 0, 11, 1, 1, 2, 5, '', 102, 1, 0, 0),
  (108, NOW(), 'ENQ-2408 Calibration weights', 2, 4, 0, 13, 2, 2, 1, 5, '', 101, 0, 0, 0),
  (109, NOW(), 'ENQ-2409 Conveyor scales', 3, 3, 0, 12, 3, 1, 1, 5, '', 101, 1, 0, 0),
  (110, NOW(), 'ENQ-2410 Viscometer', 1, 5, 0, 14, 2, 1, 1, 5, '', 101, 1, 0, 0),
  (111, NOW(), 'ENQ-2411 Turbidity meters (still quoting)', 2, 2, 0, 11, 1, 1, 2, 3, '', 102, 1, 0, 0);

INSERT INTO documents (id, type, created, user_id, doc_page_count, kel_reference, pdf_filename, pdf_created_at,
                       pdf_created_by_user_id, revision, email_sent_at, email_sent_by_user_id) VALUES
  (1001, 'quote', NOW(), 1, 2, 'Q-2401', 'sample.pdf', NOW(), 1, 0, NOW(), 1),
  (1002, 'quote', NOW(), 2, 1, 'Q-2402', 'sample.pdf', NOW(), 2, 1, NOW(), 2),
  (1003, 'quote', NOW(), 3, 3, 'Q-2403', 'sample.pdf', NOW(), 3, 0, NOW(), 3),
  (1004, 'quote', NOW(), 1, 1, 'Q-2404', 'sample.pdf', NOW(), 1, 0, NOW(), 1),
  (1005, 'quote', NOW(), 2, 2, 'Q-2405', 'sample.pdf', NOW(), 2, 0, NOW(), 2),
  (1006, 'quote', NOW(), 3, 1, 'Q-2406', 'sample.pdf', NOW(), 3, 2, NOW(), 3),
  (1007, 'quote', NOW(), 1, 1, 'Q-2407', 'sample.pdf', NOW(), 1, 0, NOW(), 1),
  (1008, 'quote', NOW(), 2, 2, 'Q-2408', 'sample.pdf', NOW(), 2, 0, NOW(), 2),
  (1009, 'quote', NOW(), 3, 4, 'Q-2409', 'sample.pdf', NOW(), 3, 0, NOW(), 3),
  (1010, 'quote', NOW(), 1, 1, 'Q-2410', 'sample.pdf', NOW(), 1, 0, NOW(), 1),
  (1011, 'quote', NOW(), 2, 1, 'Q-2411', 'sample.pdf', NOW(), 2, 0, NOW(), 2),
  (1012, 'quote', NOW(), 1, 1, 'Q-2412', 'sample.pdf', NOW(), 1, 0, NOW(), 1);

-- Valid-until days relative to today: 0, +1, +3, +7 (first reminder due),
-- +8 (not yet shown), -1, -7 (second reminder due), -30, -60 (final reminder
-- due), -61 (no longer shown), +5 on an enquiry still being quoted (never shown).
INSERT INTO quotes (document_id, enquiry_id, date_issued, valid_until) VALUES
  (1001, 101, CURRENT_DATE - INTERVAL 30 DAY, CURRENT_DATE),
  (1002, 102, CURRENT_DATE - INTERVAL 29 DAY, CURRENT_DATE + INTERVAL 1 DAY),
  (1003, 103, CURRENT_DATE - INTERVAL 27 DAY, CURRENT_DATE + INTERVAL 3 DAY),
  (1004, 104, CURRENT_DATE - INTERVAL 23 DAY, CURRENT_DATE + INTERVAL 7 DAY),
  (1005, 105, CURRENT_DATE - INTERVAL 22 DAY, CURRENT_DATE + INTERVAL 8 DAY),
  (1006, 106, CURRENT_DATE - INTERVAL 31 DAY, CURRENT_DATE - INTERVAL 1 DAY),
  (1007, 107, CURRENT_DATE - INTERVAL 37 DAY, CURRENT_DATE - INTERVAL 7 DAY),
  (1008, 108, CURRENT_DATE - INTERVAL 60 DAY, CURRENT_DATE - INTERVAL 30 DAY),
  (1009, 109, CURRENT_DATE - INTERVAL 90 DAY, CURRENT_DATE - INTERVAL 60 DAY),
  (1010, 110, CURRENT_DATE - INTERVAL 91 DAY, CURRENT_DATE - INTERVAL 61 DAY),
  (1011, 111, CURRENT_DATE - INTERVAL 25 DAY, CURRENT_DATE + INTERVAL 5 DAY),
  (1012, 107, CURRENT_DATE - INTERVAL 10 DAY, CURRENT_DATE + INTERVAL 20 DAY);

-- Reminders already sent: Q-2408 had its first and second, Q-2406 its first.
INSERT INTO quote_reminders (quote_id, reminder_type, date_sent, username) VALUES
  (1008, 1, CURRENT_DATE - INTERVAL 37 DAY + INTERVAL 8 HOUR, NULL),
  (1008, 2, CURRENT_DATE - INTERVAL 23 DAY + INTERVAL 8 HOUR, NULL),
  (1006, 1, CURRENT_DATE - INTERVAL 8 DAY + INTERVAL 8 HOUR, 'jsmith');
