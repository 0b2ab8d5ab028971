#pragma once

#include "SqlServerClient.h"

// The SQL Server client over ODBC (unixODBC, and the driver registered as "SQL Server").
class OdbcClient : public SqlServerClient {
public:
    Result<std::unique_ptr<SqlConnection>> open(const SqlConnectionSettings& settings) override;
};
