#pragma once
// DEFINE: one variant per kind of definition. Stored alone, a definition is its own record;
// only inside a stored statement is it wrapped in this union.

#include <variant>

#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/sql/syntax/statements/define_config.hpp"
#include "engine/sql/syntax/statements/define_database.hpp"
#include "engine/sql/syntax/statements/define_function.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/syntax/tagged_union.hpp"

namespace engine::sql {

struct DefineStatement {
    using Variant =
        std::variant<DefineNamespaceStatement, DefineDatabaseStatement, DefineFunctionStatement,
                     DefineAnalyzerStatement, DefineParamStatement, DefineTableStatement,
                     DefineEventStatement, DefineFieldStatement, DefineIndexStatement,
                     DefineUserStatement, DefineModelStatement, DefineAccessStatement,
                     DefineConfigStatement, DefineApiStatement>;
    Variant v;

    QVR_TAGGED_UNION_MEMBERS(DefineStatement);
};

}  // namespace engine::sql
