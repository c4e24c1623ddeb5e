-- The demo's database. Business tables are filled once, at first start; the catalogue tables
-- (reports, their parameters and queries, named queries) are rewritten at every start from
-- catalog.sql, so that they always match the program.

CREATE TABLE IF NOT EXISTS customers (
  id      INTEGER PRIMARY KEY,
  name    TEXT NOT NULL,
  city    TEXT NOT NULL,
  address TEXT NOT NULL,
  phone   TEXT NOT NULL,
  email   TEXT NOT NULL,
  manager TEXT NOT NULL,
  since   DATE NOT NULL
);

CREATE TABLE IF NOT EXISTS products (
  id       INTEGER PRIMARY KEY,
  sku      TEXT NOT NULL,
  name     TEXT NOT NULL,
  category TEXT NOT NULL,
  unit     TEXT NOT NULL,
  price    NUMBER NOT NULL
);

CREATE TABLE IF NOT EXISTS orders (
  id          INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(id),
  order_date  DATE NOT NULL,
  status      TEXT NOT NULL,
  comment     TEXT
);
CREATE INDEX IF NOT EXISTS orders_by_date ON orders(order_date);
CREATE INDEX IF NOT EXISTS orders_by_customer ON orders(customer_id);

CREATE TABLE IF NOT EXISTS order_lines (
  id         INTEGER PRIMARY KEY,
  order_id   INTEGER NOT NULL REFERENCES orders(id),
  product_id INTEGER NOT NULL REFERENCES products(id),
  quantity   NUMBER NOT NULL,
  price      NUMBER NOT NULL,
  discount   NUMBER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS lines_by_order ON order_lines(order_id);

-- Documents of the file service: templates, images and uploads.
CREATE TABLE IF NOT EXISTS files (
  id           INTEGER PRIMARY KEY,
  parent_id    INTEGER,
  folder_id    INTEGER,
  filename     TEXT NOT NULL,
  content_type TEXT NOT NULL,
  data         BLOB NOT NULL,
  modified     DATE NOT NULL
);

-- Delayed report runs and their stored results (the output parameters as JSON).
CREATE TABLE IF NOT EXISTS delayed_runs (
  id        INTEGER PRIMARY KEY,
  login     TEXT NOT NULL,
  report_id INTEGER NOT NULL,
  params    TEXT NOT NULL,
  status    TEXT NOT NULL,
  result    TEXT,
  message   TEXT,
  created   DATE NOT NULL,
  finished  DATE
);

CREATE TABLE IF NOT EXISTS reports (
  id       INTEGER PRIMARY KEY,
  name     TEXT NOT NULL,
  template TEXT NOT NULL,
  delayed  INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS report_params (
  report_id     INTEGER NOT NULL,
  position      INTEGER NOT NULL,
  name          TEXT NOT NULL,
  descr         TEXT NOT NULL,
  datatype      TEXT NOT NULL,
  default_value TEXT,
  PRIMARY KEY (report_id, name)
);

CREATE TABLE IF NOT EXISTS report_queries (
  report_id INTEGER NOT NULL,
  position  INTEGER NOT NULL,
  name      TEXT NOT NULL,
  sql       TEXT NOT NULL,
  PRIMARY KEY (report_id, name)
);

CREATE TABLE IF NOT EXISTS named_queries (
  name TEXT PRIMARY KEY,
  sql  TEXT NOT NULL
);
