// Export, import into a fresh store, export again, on generated stores: every definition kind
// with generated clauses, and records holding every value kind at its edges. The two texts
// must match byte for byte, and both stores must answer the same reads (records, INFO at each
// level, index, graph, search and reference queries). A failure names its seed; set
// QVR_EXPORT_ROUNDTRIP_STORES to a number of stores for a longer run, and
// QVR_EXPORT_ROUNDTRIP_SEED to the seed of a failure to replay it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/syn/parser/stream.hpp"
#include "export_store_generator.hpp"
#include "export_test_util.hpp"

namespace export_roundtrip_test {

using namespace engine;
using export_gen::Built;
using export_gen::env_or;
using export_gen::Generator;
using export_gen::Store;
using export_test::export_text;
using export_test::in_nd;

// Hands the text over in pieces of a few kilobytes, as a file would.
struct TextReader final : syn::StreamReader {
    explicit TextReader(const std::string& t) : text(t) {}
    syn::StreamRead read(std::span<char> room) override {
        const size_t n = std::min({room.size(), size_t{4093}, text.size() - at});
        std::memcpy(room.data(), text.data() + at, n);
        at += n;
        return {syn::StreamRead::Kind::Data, n, {}};
    }
    const std::string& text;
    size_t at = 0;
};

// The whole of the 1-based line `n` of `text`.
std::string_view line_of(std::string_view text, uint64_t n) {
    for (; n > 1 && !text.empty(); --n) {
        const size_t end = text.find('\n');
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return text.substr(0, text.find('\n'));
}

// Every statement of the import must succeed; the first failure is reported with its line.
void import_into(const Store& target, const std::string& text) {
    TextReader reader(text);
    std::vector<ds::ImportedStatement> notes;
    auto imported = target.ds.execute_import(in_nd(), {}, reader, &notes);
    ASSERT_TRUE(imported.has_value()) << imported.error().message();
    for (size_t i = 0; i < imported->size(); ++i)
        ASSERT_TRUE((*imported)[i].result) << (*imported)[i].result.error().message() << " at line "
                                           << notes[i].line << ": " << line_of(text, notes[i].line);
}

TEST(ExportRoundTrip, GeneratedStoresExportImportAndExportAgainAsTheSame) {
    // QVR_EXPORT_ROUNDTRIP_SEED replays a store that failed.
    const uint64_t base = env_or("QVR_EXPORT_ROUNDTRIP_SEED", 20260101);
    for (uint64_t i = 0, n = env_or("QVR_EXPORT_ROUNDTRIP_STORES", 3); i < n; ++i) {
        const uint64_t seed = base + i;
        SCOPED_TRACE(::fmt::format("seed {}", seed));
        Generator g(seed);
        Store source;
        const Built built = build(source, g);
        if (HasFailure()) return;
        const std::string first = export_text(source.ds).value();
        Store copy;
        ASSERT_NO_FATAL_FAILURE(import_into(copy, first));
        const std::string second = export_text(copy.ds).value();
        EXPECT_EQ(first.size(), second.size());
        EXPECT_TRUE(first == second) << "the exports differ";
        for (const std::string& q : built.queries) EXPECT_EQ(source.run(q), copy.run(q)) << q;
        if (HasFailure()) return;
    }
}

}  // namespace export_roundtrip_test
