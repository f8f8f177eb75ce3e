#pragma once
// Command: the closed set of requests a client sends to its router, in tag order; CommandReply,
// the two forms of a successful reply (a query's Response or one value); CommandTarget, the
// target of the data commands.
// `local::router` executes one command against a connection's RouterState.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/channel.hpp"
#include "client/error.hpp"
#include "client/response.hpp"
#include "client/router_state.hpp"
#include "engine/kvs/export/config.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/value/uuid.hpp"
#include "engine/sql/value/value.hpp"

namespace client {

// Carried to the export unchanged.
using ExportConfig = engine::kvs::ExportConfig;
// Where an export to bytes sends its pieces, in export order: each a piece of the text, or the
// one failure that ended the export. The channel closes when the export has ended.
struct ByteChunkSink {
    Sender<ClientResult<std::string>> sender;
};

struct CommandTarget {
    struct Table {
        std::string name;
    };
    struct RecordId {
        engine::sql::Thing thing;
    };
    struct Object {
        engine::sql::Object value;
    };
    struct Array {
        std::vector<engine::sql::Value> values;
    };
    struct Edges {
        engine::sql::Box<engine::sql::Edges> edges;
    };
    // A record id whose key is a range.
    struct Range {
        engine::sql::Thing thing;
    };
    struct Unspecified {};

    using Variant = std::variant<Table, RecordId, Object, Array, Edges, Range, Unspecified>;
    Variant v;

    // The statement targets this stands for, in order.
    std::vector<engine::sql::Value> into_values() &&;
    // A record id whose key is not a range.
    bool is_single_record() const;
};

namespace command {

struct Use {
    std::optional<std::string> ns;
    std::optional<std::string> db;
};
struct Signup {
    engine::sql::Object credentials;
};
struct Signin {
    engine::sql::Object credentials;
};
struct Authenticate {
    std::string token;
};
struct Invalidate {};
struct Create {
    CommandTarget what;
    std::optional<engine::sql::Value> data;
};
struct Upsert {
    CommandTarget what;
    std::optional<engine::sql::Value> data;
};
struct Update {
    CommandTarget what;
    std::optional<engine::sql::Value> data;
};
struct Insert {
    std::optional<std::string> what;  // table name
    engine::sql::Value data;
};
struct InsertRelation {
    std::optional<std::string> what;  // table name
    engine::sql::Value data;
};
struct Patch {
    CommandTarget what;
    std::optional<engine::sql::Value> data;
    bool upsert = false;
};
struct Merge {
    CommandTarget what;
    std::optional<engine::sql::Value> data;
    bool upsert = false;
};
struct Select {
    CommandTarget what;
};
struct Delete {
    CommandTarget what;
};
struct Query {
    engine::sql::Query query;
    engine::sql::Object variables;
    // The query's cancel flag, when its caller may give it up; see QueryRequest::cancel_on.
    std::shared_ptr<std::atomic<bool>> cancel = nullptr;
    // False: nothing read is kept in the block cache; see QueryRequest::without_cache_fill.
    bool fill_cache = true;
    // True: plain SELECT * rows may come as stored bytes; see QueryRequest::with_stored_rows.
    bool stored_rows = false;
};
struct RawQuery {
    std::string query;
    engine::sql::Object variables;
};
struct ExportFile {
    std::filesystem::path path;
    std::shared_ptr<const ExportConfig> config;  // null: the export's defaults
};
struct ExportMl {
    std::filesystem::path path;
    std::string name;
    std::string version;
};
struct ExportBytes {
    std::shared_ptr<ByteChunkSink> bytes;
    std::shared_ptr<const ExportConfig> config;
};
struct ExportBytesMl {
    std::shared_ptr<ByteChunkSink> bytes;
    std::string name;
    std::string version;
};
struct ImportFile {
    std::filesystem::path path;
};
struct ImportMl {
    std::filesystem::path path;
};
struct Health {};
struct Version {};
struct Set {
    std::string key;
    engine::sql::Value value;
};
struct Unset {
    std::string key;
};
struct SubscribeLive {
    engine::sql::Uuid uuid;
    Sender<Notification> notification_sender;
};
struct Kill {
    engine::sql::Uuid uuid;
};
struct Run {
    std::string name;
    std::optional<std::string> version;  // not used
    std::vector<engine::sql::Value> args;
};

}  // namespace command

using Command = std::variant<command::Use, command::Signup, command::Signin, command::Authenticate,
                             command::Invalidate, command::Create, command::Upsert, command::Update,
                             command::Insert, command::InsertRelation, command::Patch,
                             command::Merge, command::Select, command::Delete, command::Query,
                             command::RawQuery, command::ExportFile, command::ExportMl,
                             command::ExportBytes, command::ExportBytesMl, command::ImportFile,
                             command::ImportMl, command::Health, command::Version, command::Set,
                             command::Unset, command::SubscribeLive, command::Kill, command::Run>;

struct CommandReply {
    // Query: the per-statement response; Other: one value.
    std::variant<Response, engine::sql::Value> reply;
    static CommandReply other(engine::sql::Value v) { return {std::move(v)}; }
    static CommandReply query(Response r) { return {std::move(r)}; }
};

// The engine's version text, as `Version` replies it.
inline constexpr std::string_view kEngineVersion = "2.6.0";

namespace local {

// Executes `command` with the connection's state and answers its reply. Blocks on the state's
// locks and on the datastore: call it on an engine thread.
ClientResult<CommandReply> router(Command command, RouterState& state);

// The first statement's outcome. `single` unwraps it: None and Null give None, a one-element
// array its element, an array of another length None. Without results: None when `single`,
// else an empty array.
ClientResult<engine::sql::Value> take(std::vector<engine::dbs::Response> responses, bool single);

// The file and stream commands (transfer.cpp). ExportFile writes into a new file beside the
// target and puts it in the target's place only once the export is complete, so a failed or
// interrupted export never leaves a partial file under the target's name. ImportFile runs the
// file's statements; the first failure answers which statement failed (its line and first
// characters) and how many statements were applied before it.
ClientResult<CommandReply> export_file(RouterState& state, command::ExportFile cmd);
ClientResult<CommandReply> export_bytes(RouterState& state, command::ExportBytes cmd);
ClientResult<CommandReply> import_file(RouterState& state, const command::ImportFile& cmd);

// Kills the live query `id` in the engine with the given session and variables.
ClientResult<engine::sql::Value> kill_live_query(const engine::ds::Datastore& ds,
                                                 const engine::sql::Uuid& id,
                                                 const engine::iam::Session& session,
                                                 engine::sql::Object vars);

// Signs the connection in anew: under the session's write lock, `step` runs on a copy of the
// session whose identity (authentication, access method, record, claims, expiry) is cleared, so
// nothing of an earlier identity survives; the copy replaces the session only when `step`
// succeeds, so a failure leaves the session as it was.
using IdentityStep = std::function<engine::Result<engine::sql::Value>(engine::iam::Session&)>;
ClientResult<engine::sql::Value> change_identity(RouterState& state, const IdentityStep& step);

}  // namespace local

}  // namespace client
