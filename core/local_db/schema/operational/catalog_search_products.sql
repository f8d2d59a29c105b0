CREATE VIRTUAL TABLE IF NOT EXISTS product_search USING fts5(name, sku, barcode);
CREATE TRIGGER IF NOT EXISTS products_search_ai AFTER INSERT ON products BEGIN
  INSERT INTO product_search(rowid, name, sku, barcode) VALUES (new.rowid, new.name, new.sku, new.barcode);
END;
CREATE TRIGGER IF NOT EXISTS products_search_ad AFTER DELETE ON products BEGIN
  DELETE FROM product_search WHERE rowid = old.rowid;
END;
CREATE TRIGGER IF NOT EXISTS products_search_au AFTER UPDATE OF name, sku, barcode ON products BEGIN
  DELETE FROM product_search WHERE rowid = old.rowid;
  INSERT INTO product_search(rowid, name, sku, barcode) VALUES (new.rowid, new.name, new.sku, new.barcode);
END;
DELETE FROM product_search;
INSERT INTO product_search(rowid, name, sku, barcode) SELECT rowid, name, sku, barcode FROM products;
