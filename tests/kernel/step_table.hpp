/*
 * Parses STEP text in memory and converts shells picked by entity id, reading the entity table
 * built at construction from the text's first section.
 */
#pragma once

#include <string>
#include <utility>

#include "kernel/convert.hpp"
#include "step/entities.hpp"
#include "step/parse.hpp"

namespace quorlin::test {

// A STEP text parsed, its entity table, and its shells converted on demand.
class StepTable {
public:
    // The text must parse and hold at least one section.
    explicit StepTable(const std::string& text)
        : exchange_(std::move(step::parse(step::StepText::adopt(text)).value())),
          table_(step::build_entity_table(exchange_.sections().front())) {}

    const step::EntityTable& table() const { return table_; }

    Result<kernel::ConvertedShell> convert(step::EntityId shell, kernel::ConversionUnits units = {},
                                           const kernel::HeldByCaller& held = {}) const {
        const auto* record = table_.get<step::Shell>(shell);
        // An id for which the table yields no Shell comes back as an error result.
        if (record == nullptr) return make_error("no shell");
        return kernel::convert_shell(table_, *record, units, held);
    }

private:
    // Must stay declared before table_: members initialise in declaration order, and table_ is
    // built from this one's first section.
    step::Exchange exchange_;
    step::EntityTable table_;
};

}  // namespace quorlin::test
