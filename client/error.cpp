#include "client/error.hpp"

#include <fmt/format.h>

#include <array>

#include "client/dump.hpp"
#include "engine/err/dump.hpp"
#include "engine/sql/dump/dump_sql.hpp"

namespace client::api {

namespace {

using K = ErrorKind;

constexpr std::array<std::string_view, 57> kNames = {
    "Query",
    "Http",
    "Ws",
    "Scheme",
    "ConnectionUninitialised",
    "AlreadyConnected",
    "InvalidBindings",
    "RangeOnRecordId",
    "RangeOnObject",
    "RangeOnArray",
    "RangeOnEdges",
    "RangeOnRange",
    "RangeOnUnspecified",
    "TableColonId",
    "DuplicateRequestId",
    "InvalidRequest",
    "InvalidParams",
    "InternalError",
    "ParseError",
    "InvalidSemanticVersion",
    "InvalidUrl",
    "FromValue",
    "ResponseFromBinary",
    "ToJsonString",
    "FromJsonString",
    "InvalidNsName",
    "InvalidDbName",
    "FileOpen",
    "FileRead",
    "LossyTake",
    "BackupsNotSupported",
    "VersionMismatch",
    "BuildMetadataMismatch",
    "LiveQueriesNotSupported",
    "LiveOnObject",
    "LiveOnArray",
    "LiveOnEdges",
    "LiveOnUnspecified",
    "NotLiveQuery",
    "QueryIndexOutOfBounds",
    "ResponseAlreadyTaken",
    "InsertOnObject",
    "InsertOnArray",
    "InsertOnEdges",
    "InsertOnRange",
    "InsertOnUnspecified",
    "InvalidNetTarget",
    "InvalidFuncTarget",
    "SerializeValue",
    "DeSerializeValue",
    "Serializer",
    "Deserializer",
    "RecievedInvalidValue",
    "VersionsNotSupported",
    "RawQuery",
    "MaxWriteBufferSizeTooSmall",
    "ImportFailed",
};

std::string value_text(const std::optional<engine::sql::Value>& v) {
    return v ? v->to_string() : engine::sql::Value().to_string();
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out;
    engine::dump_quoted(out, s);
    return out;
}

std::string_view Error::kind_name(ErrorKind k) {
    return kNames[static_cast<size_t>(k)];
}

Error Error::invalid_bindings(engine::sql::Value v) {
    Error e(K::InvalidBindings);
    e.value = std::move(v);
    return e;
}

Error Error::from_value(engine::sql::Value v, std::string error) {
    Error e(K::FromValue);
    e.value = std::move(v);
    e.detail = std::move(error);
    return e;
}

Error Error::indexed(ErrorKind k, uint64_t index) {
    Error e(k);
    e.number = static_cast<int64_t>(index);
    return e;
}

Error Error::version_mismatch(std::string server_version, std::string supported) {
    Error e(K::VersionMismatch, std::move(server_version));
    e.detail = std::move(supported);
    return e;
}

Error Error::build_metadata_mismatch(std::string server_metadata, std::string supported) {
    Error e(K::BuildMetadataMismatch, std::move(server_metadata));
    e.detail = std::move(supported);
    return e;
}

std::string Error::message() const {
    switch (kind) {
        case K::Query:
        case K::RawQuery:
            return text;
        case K::Http:
            return "There was an error processing a remote HTTP request: " + text;
        case K::Ws:
            return "There was an error processing a remote WS request: " + text;
        case K::Scheme:
            return "Unsupported protocol or storage engine, `" + text + "`";
        case K::ConnectionUninitialised:
            return "Connection uninitialised";
        case K::AlreadyConnected:
            return "Already connected";
        case K::InvalidBindings:
            return "Invalid bindings: " + value_text(value);
        case K::RangeOnRecordId:
            return "Tried to add a range to an record-id resource";
        case K::RangeOnObject:
            return "Tried to add a range to an object resource";
        case K::RangeOnArray:
            return "Tried to add a range to an array resource";
        case K::RangeOnEdges:
            return "Tried to add a range to an edge resource";
        case K::RangeOnRange:
            return "Tried to add a range to a resource which was already a range";
        case K::RangeOnUnspecified:
            return "Tried to add a range to an unspecified resource";
        case K::TableColonId:
            return "Table name `" + text +
                   "` contained a colon (:), this is dissallowed to avoid confusion with "
                   "record-id's try `Table(\"" +
                   text + "\")` instead.";
        case K::DuplicateRequestId:
            return fmt::format("Duplicate request ID: {}", number);
        case K::InvalidRequest:
            return "Invalid request: " + text;
        case K::InvalidParams:
            return "Invalid params: " + text;
        case K::InternalError:
            return "Internal error: " + text;
        case K::ParseError:
            return "Parse error: " + text;
        case K::InvalidSemanticVersion:
            return "Invalid semantic version: " + text;
        case K::InvalidUrl:
            return "Invalid URL: " + text;
        case K::FromValue:
            return "Failed to convert `" + value_text(value) + "` to `T`: " + detail;
        case K::ResponseFromBinary:
            return "Failed to deserialize a binary response: " + text;
        case K::ToJsonString:
            return "Failed to serialize `" + value_text(value) + "` to JSON string: " + detail;
        case K::FromJsonString:
            return "Failed to deserialize `" + text + "` to sql::Value: " + detail;
        case K::InvalidNsName:
            return "Invalid namespace name: " + quote(text);
        case K::InvalidDbName:
            return "Invalid database name: " + quote(text);
        case K::FileOpen:
            return "Failed to open `" + text + "`: " + detail;
        case K::FileRead:
            return "Failed to read `" + text + "`: " + detail;
        case K::LossyTake:
            return "Tried to take only a single result from a query that contains multiple";
        case K::ImportFailed:
            return "The import failed at the statement on line " + std::to_string(number) + " (" +
                   text + ") after " + std::to_string(count) +
                   " statements were applied: " + detail;
        case K::BackupsNotSupported:
            return "The protocol or storage engine does not support backups on this architecture";
        case K::VersionMismatch:
            return "server version `" + text +
                   "` does not match the range supported by the client `" + detail + "`";
        case K::BuildMetadataMismatch:
            return "server build `" + text + "` is older than the minimum supported build `" +
                   detail + "`";
        case K::LiveQueriesNotSupported:
            return "The protocol or storage engine does not support live queries on this "
                   "architecture";
        case K::LiveOnObject:
            return "Live queries on objects not supported";
        case K::LiveOnArray:
            return "Live queries on arrays not supported";
        case K::LiveOnEdges:
            return "Live queries on edges not supported";
        case K::LiveOnUnspecified:
            return "Live queries on unspecified resource not supported";
        case K::NotLiveQuery:
            return fmt::format("Query statement {} is not a live query", number);
        case K::QueryIndexOutOfBounds:
            return fmt::format("Query statement {} is out of bounds", number);
        case K::ResponseAlreadyTaken:
            return "Tried to take a query response that has already been taken";
        case K::InsertOnObject:
            return "Insert queries on objects are not supported";
        case K::InsertOnArray:
            return "Insert queries on arrays are not supported";
        case K::InsertOnEdges:
            return "Insert queries on edges are not supported";
        case K::InsertOnRange:
            return "Insert queries on ranges are not supported";
        case K::InsertOnUnspecified:
            return "Insert queries on unspecified resource with no data are not supported";
        case K::InvalidNetTarget:
            return "The provided network target is not a valid host name, IP address or CIDR "
                   "block";
        case K::InvalidFuncTarget:
            return func_target == FuncTargetError::Wildcard
                       ? "invalid function target wildcard family, only first part of function "
                         "can be wildcarded"
                       : "invalid function target name";
        case K::SerializeValue:
            return "failed to serialize Value: " + text;
        case K::DeSerializeValue:
            return "failed to deserialize Value: " + text;
        case K::Serializer:
            return "failed to serialize to a Value: " + text;
        case K::Deserializer:
            return "failed to deserialize from a Value: " + text;
        case K::RecievedInvalidValue:
            return "tried to convert from a value which contained non-primitive values to a value "
                   "which only allows primitive values.";
        case K::VersionsNotSupported:
            return "The '" + text + "' engine does not support data versioning";
        case K::MaxWriteBufferSizeTooSmall:
            return "The write buffer size is too small";
    }
    return {};
}

namespace {

// The byte list of ResponseFromBinary.
struct Bytes {
    const std::vector<uint8_t>& data;
};
bool debug_fmt(engine::dump::Sink& s, Bytes b) {
    return engine::dump::bytes(s, b.data);
}

}  // namespace

bool debug_fmt(engine::dump::Sink& s, const Error& e) {
    using engine::dump::Raw;
    using engine::dump::RecordDump;
    using engine::dump::TupleDump;
    const std::string_view name = Error::kind_name(e.kind);
    const engine::sql::Value value = e.value.value_or(engine::sql::Value());
    switch (e.kind) {
        case K::Query:
        case K::Http:
        case K::Ws:
        case K::Scheme:
        case K::InvalidRequest:
        case K::InvalidParams:
        case K::InternalError:
        case K::ParseError:
        case K::InvalidSemanticVersion:
        case K::InvalidUrl:
        case K::InvalidNsName:
        case K::InvalidDbName:
        case K::SerializeValue:
        case K::DeSerializeValue:
        case K::Serializer:
        case K::Deserializer:
        case K::VersionsNotSupported:
        case K::RawQuery:
            return TupleDump(s, name).field(e.text).finish();
        case K::InvalidBindings:
            return TupleDump(s, name).field(value).finish();
        case K::TableColonId:
            return RecordDump(s, name).field("table", e.text).finish();
        case K::DuplicateRequestId:
        case K::NotLiveQuery:
        case K::QueryIndexOutOfBounds:
            return TupleDump(s, name).field(e.number).finish();
        case K::FromValue:
        case K::ToJsonString:
            return RecordDump(s, name).field("value", value).field("error", e.detail).finish();
        case K::ResponseFromBinary:
            return RecordDump(s, name)
                .field("binary", Bytes{e.binary})
                .field("error", e.text)
                .finish();
        case K::FromJsonString:
            return RecordDump(s, name).field("string", e.text).field("error", e.detail).finish();
        case K::FileOpen:
        case K::FileRead:
            return RecordDump(s, name).field("path", e.text).field("error", e.detail).finish();
        case K::LossyTake:
            if (!e.response) return TupleDump(s, name).field(Response{}).finish();
            return TupleDump(s, name).field(*e.response).finish();
        case K::ImportFailed:
            return RecordDump(s, name)
                .field("line", e.number)
                .field("statement", e.text)
                .field("applied", e.count)
                .field("error", e.detail)
                .finish();
        case K::VersionMismatch:
            return RecordDump(s, name)
                .field("server_version", Raw{e.text})
                .field("supported_versions", e.detail)
                .finish();
        case K::BuildMetadataMismatch:
            return RecordDump(s, name)
                .field("server_metadata", Raw{e.text})
                .field("supported_metadata", Raw{e.detail})
                .finish();
        case K::InvalidNetTarget:
            return TupleDump(s, name).field(Raw{"ParseNetTargetError"}).finish();
        case K::InvalidFuncTarget:
            return TupleDump(s, name)
                .field(Raw{e.func_target == FuncTargetError::Wildcard ? "InvalidWildcardFamily"
                                                                      : "InvalidName"})
                .finish();
        default:
            return s.write_str(name);
    }
}

std::string Error::dump() const {
    return engine::dump::to_dump(*this);
}

}  // namespace client::api

namespace client {

std::string ClientError::message() const {
    return is_db() ? db().message() : api().message();
}

bool debug_fmt(engine::dump::Sink& s, const ClientError& e) {
    if (e.is_db()) return engine::dump::TupleDump(s, "Db").field(e.db()).finish();
    return engine::dump::TupleDump(s, "Api").field(e.api()).finish();
}

std::string ClientError::dump() const {
    return engine::dump::to_dump(*this);
}

}  // namespace client
