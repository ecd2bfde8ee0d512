#pragma once
// The schema: an ordered catalogue of named SQL scripts compiled into the program, and the
// runner that applies every script not yet recorded in `schema_migration`.

#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"

namespace tarvenel::store::db {

struct Migration {
    std::string_view name;  // four digits, an underscore and a snake-case title
    std::string_view sql;   // several statements, run as one piece
};

// The catalogue, in the order the scripts are applied (generated from libs/store/migrations).
const std::vector<Migration>& migrations();

// Applies the scripts of `catalogue` whose names `schema_migration` does not hold, each with the
// record of its name in one transaction, and answers the names applied now, in catalogue order.
// The first failure is thrown unchanged (db::DbError); the scripts before it stay applied.
std::vector<std::string> migrate(db::Pool& pool);
std::vector<std::string> migrate(db::Pool& pool, const std::vector<Migration>& catalogue);

}  // namespace tarvenel::store::db
