#pragma once

#include "Document.h"
#include "Player.h"

#include <base/Bytes.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>

namespace metafile {

using base::ByteReader;

/// Plays one record: `r` reads its parameters, `doc` holds its bitmap and the bytes that
/// offsets inside the record count in.
using RecordHandler = void (*)(const Document& doc, const Record& rec, ByteReader& r, Player& p);

struct HandlerEntry {
    std::uint32_t type;
    RecordHandler play;
};

/// A table of handlers must list each record type once, in ascending order, for findHandler.
constexpr bool strictlyAscending(std::span<const HandlerEntry> table)
{
    return std::ranges::adjacent_find(table, std::greater_equal<>{}, &HandlerEntry::type) == table.end();
}

/// The handler of a record type, or null for the types that draw nothing.
constexpr RecordHandler findHandler(std::span<const HandlerEntry> table, std::uint32_t type)
{
    const auto it = std::ranges::lower_bound(table, type, {}, &HandlerEntry::type);
    return it != table.end() && it->type == type ? it->play : nullptr;
}

/// Plays the records in order, each through its handler, until the player's budget is spent.
inline void playRecords(const Document& doc, Player& player, std::span<const HandlerEntry> table)
{
    for (const Record& rec : doc.records) {
        if (!player.spend(1))
            return;
        if (const RecordHandler play = findHandler(table, rec.type)) {
            ByteReader r(doc.params(rec));
            play(doc, rec, r, player);
        }
    }
}

/// A record of one value: `read` takes it from the parameters, and the player gets it when the
/// record was long enough to hold it.
template <auto read, auto set>
void valueRecord(const Document&, const Record&, ByteReader& r, Player& p)
{
    const auto value = read(r);
    if (r.ok())
        (p.*set)(value);
}

/// A record without parameters that matter.
template <auto action>
void bareRecord(const Document&, const Record&, ByteReader&, Player& p)
{
    (p.*action)();
}

}  // namespace metafile
