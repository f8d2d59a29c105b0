CREATE VIRTUAL TABLE IF NOT EXISTS customer_search USING fts5(first_name, last_name, email, phone_number);
CREATE TRIGGER IF NOT EXISTS customers_search_ai AFTER INSERT ON customers BEGIN
  INSERT INTO customer_search(rowid, first_name, last_name, email, phone_number)
  VALUES (new.rowid, new.first_name, new.last_name, new.email, new.phone_number);
END;
CREATE TRIGGER IF NOT EXISTS customers_search_ad AFTER DELETE ON customers BEGIN
  DELETE FROM customer_search WHERE rowid = old.rowid;
END;
CREATE TRIGGER IF NOT EXISTS customers_search_au AFTER UPDATE OF first_name, last_name, email, phone_number ON customers BEGIN
  DELETE FROM customer_search WHERE rowid = old.rowid;
  INSERT INTO customer_search(rowid, first_name, last_name, email, phone_number)
  VALUES (new.rowid, new.first_name, new.last_name, new.email, new.phone_number);
END;
DELETE FROM customer_search;
INSERT INTO customer_search(rowid, first_name, last_name, email, phone_number)
SELECT rowid, first_name, last_name, email, phone_number FROM customers;
