-- The sales database as the service expects to find it. Loaded into an empty
-- schema chosen by the loader (tests, demo); the service itself creates no table.
-- Both MariaDB 10.11 and MySQL 8 accept this text; no column defaults to a zero
-- date, so MySQL 8's NO_ZERO_DATE does not refuse it.

CREATE TABLE addresses (
  id INT NOT NULL AUTO_INCREMENT,
  name VARCHAR(255) NOT NULL,
  address TEXT NOT NULL,
  city VARCHAR(255) NOT NULL,
  state_id INT NOT NULL,
  country_id INT NOT NULL,
  customer_id INT NOT NULL,
  type VARCHAR(64) NOT NULL,
  postcode VARCHAR(32) NOT NULL,
  PRIMARY KEY (id),
  KEY addresses_customer_id (customer_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE attachments (
  id INT NOT NULL AUTO_INCREMENT,
  principle_id INT NOT NULL,
  created DATETIME NOT NULL,
  modified DATETIME NOT NULL,
  name VARCHAR(255) NOT NULL,
  filename VARCHAR(255) NOT NULL,
  file VARCHAR(255) NOT NULL,
  type VARCHAR(255) NOT NULL,
  size INT NOT NULL,
  description TEXT NOT NULL,
  archived TINYINT(1) NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  KEY attachments_principle_id (principle_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE boxes (
  id INT NOT NULL AUTO_INCREMENT,
  shipment_id INT NOT NULL,
  length DECIMAL(10,2) NOT NULL,
  width DECIMAL(10,2) NOT NULL,
  height DECIMAL(10,2) NOT NULL,
  weight DECIMAL(10,2) NOT NULL,
  PRIMARY KEY (id),
  KEY boxes_shipment_id (shipment_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE countries (
  id INT NOT NULL AUTO_INCREMENT,
  name VARCHAR(255) NOT NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE customers (
  id INT NOT NULL AUTO_INCREMENT,
  name VARCHAR(255) NOT NULL,
  trading_name VARCHAR(255) NOT NULL,
  abn VARCHAR(32) NULL,
  created DATETIME NOT NULL,
  notes TEXT NOT NULL,
  discount_pricing_policies TEXT NOT NULL,
  payment_terms VARCHAR(255) NOT NULL,
  customer_category_id INT NOT NULL,
  url VARCHAR(255) NOT NULL,
  country_id INT NOT NULL,
  PRIMARY KEY (id),
  KEY customers_abn (abn)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- type is free text rather than ENUM: reads accept words outside the known kinds.
CREATE TABLE documents (
  id INT NOT NULL AUTO_INCREMENT,
  type VARCHAR(32) NOT NULL,
  created DATETIME NOT NULL,
  user_id INT NOT NULL,
  doc_page_count INT NOT NULL,
  kel_reference VARCHAR(255) NOT NULL,
  pdf_filename VARCHAR(255) NOT NULL,
  pdf_created_at DATETIME NOT NULL,
  pdf_created_by_user_id INT NOT NULL,
  shipping_details TEXT NULL,
  revision INT NOT NULL,
  bill_to TEXT NULL,
  ship_to TEXT NULL,
  email_sent_at DATETIME NOT NULL,
  email_sent_by_user_id INT NOT NULL,
  PRIMARY KEY (id),
  KEY documents_user_id (user_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE enquiries (
  id INT NOT NULL AUTO_INCREMENT,
  created DATETIME NOT NULL,
  submitted DATETIME NULL DEFAULT NULL,
  title VARCHAR(255) NOT NULL,
  user_id INT NOT NULL,
  customer_id INT NOT NULL,
  contact_id INT NOT NULL,
  contact_user_id INT NOT NULL,
  state_id INT NOT NULL,
  country_id INT NOT NULL,
  principle_id INT NOT NULL,
  status_id INT NOT NULL,
  comments TEXT NOT NULL,
  principle_code INT NOT NULL,
  gst TINYINT(1) NOT NULL,
  billing_address_id INT NULL,
  shipping_address_id INT NULL,
  posted TINYINT(1) NOT NULL,
  email_count INT NOT NULL DEFAULT 0,
  invoice_count INT NOT NULL DEFAULT 0,
  job_count INT NOT NULL DEFAULT 0,
  quote_count INT NOT NULL DEFAULT 0,
  archived TINYINT NOT NULL,
  PRIMARY KEY (id),
  KEY enquiries_user_id (user_id),
  KEY enquiries_customer_id (customer_id),
  KEY enquiries_status_id (status_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- `option` is a reserved word and stays quoted wherever it is named.
CREATE TABLE line_items (
  id INT NOT NULL AUTO_INCREMENT,
  item_number VARCHAR(32) NOT NULL,
  `option` TINYINT(1) NOT NULL,
  quantity VARCHAR(32) NOT NULL,
  title VARCHAR(255) NOT NULL,
  description TEXT NOT NULL,
  document_id INT NOT NULL,
  product_id INT NULL,
  has_text_prices TINYINT(1) NOT NULL,
  has_price TINYINT NOT NULL,
  unit_price_string VARCHAR(255) NULL,
  gross_price_string VARCHAR(255) NULL,
  costing_id INT NULL,
  gross_unit_price DECIMAL(12,2) NULL,
  net_unit_price DECIMAL(12,2) NULL,
  discount_percent DECIMAL(12,2) NULL,
  discount_amount_unit DECIMAL(12,2) NULL,
  discount_amount_total DECIMAL(12,2) NULL,
  gross_price DECIMAL(12,2) NULL,
  net_price DECIMAL(12,2) NULL,
  PRIMARY KEY (id),
  KEY line_items_document_id (document_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE principles (
  id INT NOT NULL AUTO_INCREMENT,
  name VARCHAR(255) NOT NULL,
  short_name VARCHAR(255) NULL,
  code INT NOT NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE products (
  id INT NOT NULL AUTO_INCREMENT,
  principle_id INT NOT NULL,
  product_category_id INT NOT NULL,
  title VARCHAR(255) NOT NULL,
  description TEXT NOT NULL,
  model_number VARCHAR(255) NULL,
  model_number_format VARCHAR(255) NULL,
  notes TEXT NULL,
  stock TINYINT(1) NOT NULL,
  item_code VARCHAR(255) NOT NULL,
  item_description TEXT NOT NULL,
  PRIMARY KEY (id),
  KEY products_principle_id (principle_id),
  KEY products_item_code (item_code)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- parent_purchase_order_id is 0 for an order that revises none.
CREATE TABLE purchase_orders (
  id INT NOT NULL AUTO_INCREMENT,
  issue_date DATE NOT NULL,
  dispatch_date DATE NOT NULL,
  date_arrived DATE NOT NULL,
  title VARCHAR(255) NOT NULL,
  principle_id INT NOT NULL,
  principle_reference VARCHAR(255) NOT NULL,
  document_id INT NOT NULL,
  currency_id INT NULL,
  ordered_from TEXT NOT NULL,
  description TEXT NOT NULL,
  dispatch_by VARCHAR(255) NOT NULL,
  deliver_to TEXT NOT NULL,
  shipping_instructions TEXT NOT NULL,
  jobs_text TEXT NOT NULL,
  freight_forwarder_text TEXT NOT NULL,
  parent_purchase_order_id INT NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  KEY purchase_orders_principle_id (principle_id),
  KEY purchase_orders_document_id (document_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- No unique key on (quote_id, reminder_type): the reminder run checks first.
CREATE TABLE quote_reminders (
  id INT NOT NULL AUTO_INCREMENT,
  quote_id INT NOT NULL,
  reminder_type INT NOT NULL,
  date_sent DATETIME NOT NULL,
  username VARCHAR(255) NULL,
  PRIMARY KEY (id),
  KEY quote_reminders_quote_id (quote_id, reminder_type)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- valid_until is a calendar date: the quote queries compare it with CURRENT_DATE.
CREATE TABLE quotes (
  id INT NOT NULL AUTO_INCREMENT,
  document_id INT NOT NULL,
  enquiry_id INT NOT NULL,
  date_issued DATE NOT NULL,
  valid_until DATE NOT NULL,
  PRIMARY KEY (id),
  KEY quotes_document_id (document_id),
  KEY quotes_enquiry_id (enquiry_id),
  KEY quotes_valid_until (valid_until)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE states (
  id INT NOT NULL AUTO_INCREMENT,
  name VARCHAR(255) NOT NULL,
  shortform VARCHAR(32) NULL,
  enqform VARCHAR(32) NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE statuses (
  id INT NOT NULL AUTO_INCREMENT,
  name VARCHAR(255) NOT NULL,
  color VARCHAR(32) NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- type is free text for the same reason as documents.type.
CREATE TABLE users (
  id INT NOT NULL AUTO_INCREMENT,
  username VARCHAR(255) NOT NULL,
  first_name VARCHAR(255) NOT NULL,
  last_name VARCHAR(255) NOT NULL,
  email VARCHAR(255) NOT NULL,
  type VARCHAR(32) NOT NULL,
  enabled TINYINT(1) NOT NULL,
  archived TINYINT(1) NULL,
  mobile VARCHAR(64) NOT NULL DEFAULT '',
  direct_phone VARCHAR(64) NOT NULL DEFAULT '',
  phone VARCHAR(64) NOT NULL DEFAULT '',
  phone_extension VARCHAR(16) NOT NULL DEFAULT '',
  PRIMARY KEY (id),
  KEY users_username (username)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
