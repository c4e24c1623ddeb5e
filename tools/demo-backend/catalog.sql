-- The sample reports: their parameters and data queries, and the named queries of "/query/run".
-- Queries name their parameters (":NAME"); the service binds the values, it never pastes them.
-- A parameter without a value is bound as NULL. Dates are bound as yyyy-mm-dd texts.

DELETE FROM reports;
DELETE FROM report_params;
DELETE FROM report_queries;
DELETE FROM named_queries;

INSERT INTO reports (id, name, template, delayed) VALUES
  (1, 'Список клиентов', 'customers.fr3', 0),
  (2, 'Заказы по клиентам', 'orders-by-customer.fr3', 0),
  (3, 'Счёт на оплату', 'invoice.fr3', 0),
  (4, 'Продажи по категориям (отложенный)', 'sales-by-category.fr3', 1),
  (5, 'Журнал заказов с комментариями', 'order-journal.fr3', 0);

INSERT INTO report_params (report_id, position, name, descr, datatype, default_value) VALUES
  (1, 1, 'CITY', 'Город (пусто: все города)', 'VARCHAR2', NULL),
  (2, 1, 'DATE_FROM', 'Период с', 'DATE', '01.01.2025'),
  (2, 2, 'DATE_TO', 'Период по', 'DATE', '31.03.2025'),
  (3, 1, 'ORDER_ID', 'Номер заказа', 'NUMBER', '1'),
  (3, 2, 'VAT_RATE', 'Ставка НДС, %', 'NUMBER', '20'),
  (4, 1, 'YEAR', 'Год', 'NUMBER', '2025'),
  (5, 1, 'DATE_FROM', 'Период с', 'DATE', '01.03.2025'),
  (5, 2, 'DATE_TO', 'Период по', 'DATE', '31.03.2025');

INSERT INTO report_queries (report_id, position, name, sql) VALUES
  (1, 1, 'MAIN', '
    SELECT c.id AS ID, c.name AS NAME, c.city AS CITY, c.address AS ADDRESS, c.phone AS PHONE,
           c.email AS EMAIL, c.manager AS MANAGER, c.since AS SINCE
      FROM customers c
     WHERE :CITY IS NULL OR c.city = :CITY
     ORDER BY c.city, c.name'),
  (2, 1, 'MAIN', '
    SELECT c.id AS CUSTOMER_ID, c.name AS CUSTOMER, c.city AS CITY, o.id AS ORDER_ID,
           o.order_date AS ORDER_DATE, o.status AS STATUS,
           COUNT(l.id) AS LINES,
           ROUND(SUM(l.quantity * l.price * (1 - l.discount)), 2) AS AMOUNT
      FROM orders o
      JOIN customers c ON c.id = o.customer_id
      JOIN order_lines l ON l.order_id = o.id
     WHERE o.order_date BETWEEN :DATE_FROM AND :DATE_TO
     GROUP BY o.id
     ORDER BY c.name, o.order_date, o.id'),
  (3, 1, 'MAIN', '
    SELECT ROW_NUMBER() OVER (ORDER BY l.id) AS N, p.sku AS SKU, p.name AS PRODUCT, p.unit AS UNIT,
           l.quantity AS QUANTITY, l.price AS PRICE, l.discount * 100.0 AS DISCOUNT,
           ROUND(l.quantity * l.price * (1 - l.discount), 2) AS AMOUNT
      FROM order_lines l
      JOIN products p ON p.id = l.product_id
     WHERE l.order_id = :ORDER_ID
     ORDER BY l.id'),
  (3, 2, 'HEADER', '
    SELECT o.id AS ORDER_ID, o.order_date AS ORDER_DATE, o.status AS STATUS,
           c.name AS CUSTOMER, c.city AS CITY, c.address AS ADDRESS, c.phone AS PHONE,
           c.email AS EMAIL, c.manager AS MANAGER,
           CAST(COALESCE(:VAT_RATE, 20) AS REAL) AS VAT_RATE
      FROM orders o
      JOIN customers c ON c.id = o.customer_id
     WHERE o.id = :ORDER_ID'),
  (3, 3, 'IMAGE_LIST', '
    SELECT f.filename AS FILE_NAME, f.id AS FILE_ID
      FROM files f
     WHERE f.id = 1'),
  (4, 1, 'MAIN', '
    SELECT p.category AS CATEGORY, CAST(strftime(''%m'', o.order_date) AS INTEGER) AS MONTH,
           COUNT(DISTINCT o.id) AS ORDERS,
           ROUND(SUM(l.quantity), 0) AS QUANTITY,
           ROUND(SUM(l.quantity * l.price * (1 - l.discount)), 2) AS AMOUNT
      FROM orders o
      JOIN order_lines l ON l.order_id = o.id
      JOIN products p ON p.id = l.product_id
     WHERE CAST(strftime(''%Y'', o.order_date) AS INTEGER) = :YEAR
     GROUP BY p.category, MONTH
     ORDER BY p.category, MONTH'),
  (5, 1, 'MAIN', '
    SELECT o.id AS ORDER_ID, o.order_date AS ORDER_DATE, c.name AS CUSTOMER, c.city AS CITY,
           c.manager AS MANAGER, o.status AS STATUS, o.comment AS COMMENT,
           (SELECT ROUND(SUM(l.quantity * l.price * (1 - l.discount)), 2)
              FROM order_lines l WHERE l.order_id = o.id) AS AMOUNT
      FROM orders o
      JOIN customers c ON c.id = o.customer_id
     WHERE o.order_date BETWEEN :DATE_FROM AND :DATE_TO AND o.comment IS NOT NULL
     ORDER BY o.order_date, o.id');

INSERT INTO named_queries (name, sql) VALUES
  ('CRM_REPORT_GET_PATTERN', '
    SELECT f.id AS PATTERN_ID, f.modified AS LASTDATE
      FROM reports r
      JOIN files f ON f.id = 1000 + r.id
     WHERE r.id = :REPORT_ID'),
  ('DEMO_REPORTS', '
    SELECT r.id AS REPORT_ID, r.name AS NAME, r.delayed AS DELAYED
      FROM reports r
     ORDER BY r.id'),
  ('DEMO_CUSTOMERS', '
    SELECT c.id AS ID, c.name AS NAME, c.city AS CITY, c.phone AS PHONE
      FROM customers c
     WHERE :NAME IS NULL OR c.name LIKE ''%'' || :NAME || ''%''
     ORDER BY c.id');
