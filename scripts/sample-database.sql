-- A small Varnholt-like business database for the demo host.
CREATE TABLE RegistrationData (
    RDQuenloName  TEXT,
    RDQuenloOwner TEXT,
    RDPhone       TEXT
);
INSERT INTO RegistrationData VALUES ('Demo Trading Ltd', 'Alex Example', '+44 20 7946 0000');

CREATE TABLE Customers (
    CustomerID INTEGER PRIMARY KEY,
    Name       TEXT NOT NULL,
    City       TEXT,
    Balance    NUMERIC
);
CREATE TABLE Invoices (
    InvoiceID  INTEGER PRIMARY KEY,
    CustomerID INTEGER REFERENCES Customers(CustomerID),
    Issued     TEXT,
    Amount     NUMERIC,
    Notes      TEXT
);

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)
INSERT INTO Customers (Name, City, Balance)
SELECT 'Customer ' || i, CASE i % 4 WHEN 0 THEN 'Leeds' WHEN 1 THEN 'York' WHEN 2 THEN 'Hull' ELSE 'Bath' END,
       (i * 37) % 1000
FROM n;

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
INSERT INTO Invoices (CustomerID, Issued, Amount, Notes)
SELECT 1 + (i % 500), date('2026-01-01', '+' || (i % 340) || ' days'), (i * 13) % 2000,
       'Invoice ' || i || ' for goods delivered'
FROM n;

-- Deleted rows leave free pages for the compaction to reclaim.
DELETE FROM Invoices WHERE InvoiceID % 3 = 0;
