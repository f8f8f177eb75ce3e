#pragma once
// The error of every client operation: an engine error passed through unchanged (Db), or one of
// the client's own errors (Api), each with its fixed message. `ClientResult<T>` carries a value
// or a ClientError; it converts from engine errors so QVR_TRY works on engine calls inside
// functions that return it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::dump {
class Sink;
}

namespace client {

struct Response;

namespace api {

enum class ErrorKind : uint8_t {
    Query,
    Http,
    Ws,
    Scheme,
    ConnectionUninitialised,
    AlreadyConnected,
    InvalidBindings,
    RangeOnRecordId,
    RangeOnObject,
    RangeOnArray,
    RangeOnEdges,
    RangeOnRange,
    RangeOnUnspecified,
    TableColonId,
    DuplicateRequestId,
    InvalidRequest,
    InvalidParams,
    InternalError,
    ParseError,
    InvalidSemanticVersion,
    InvalidUrl,
    FromValue,
    ResponseFromBinary,
    ToJsonString,
    FromJsonString,
    InvalidNsName,
    InvalidDbName,
    FileOpen,
    FileRead,
    LossyTake,
    BackupsNotSupported,
    VersionMismatch,
    BuildMetadataMismatch,
    LiveQueriesNotSupported,
    LiveOnObject,
    LiveOnArray,
    LiveOnEdges,
    LiveOnUnspecified,
    NotLiveQuery,
    QueryIndexOutOfBounds,
    ResponseAlreadyTaken,
    InsertOnObject,
    InsertOnArray,
    InsertOnEdges,
    InsertOnRange,
    InsertOnUnspecified,
    InvalidNetTarget,
    InvalidFuncTarget,
    SerializeValue,
    DeSerializeValue,
    Serializer,
    Deserializer,
    RecievedInvalidValue,
    VersionsNotSupported,
    RawQuery,
    MaxWriteBufferSizeTooSmall,
    ImportFailed,
};

// Which of the two function-target parse errors InvalidFuncTarget holds.
enum class FuncTargetError : uint8_t { Wildcard, Name };

// One client error. The payload members used depend on the kind:
// - `text`: the one text payload; the table (TableColonId), the string (FromJsonString), the
//   path (FileOpen, FileRead), the server version or build (VersionMismatch,
//   BuildMetadataMismatch), the decoding error's message (ResponseFromBinary);
// - `detail`: the second text: the error text (FromValue, ToJsonString, FromJsonString,
//   FileOpen, FileRead), the supported range or build (VersionMismatch, BuildMetadataMismatch);
// - `value`: InvalidBindings, FromValue, ToJsonString;
// - `number`: the request id (DuplicateRequestId) or the index (NotLiveQuery,
//   QueryIndexOutOfBounds); `func_target`: InvalidFuncTarget; `binary`: ResponseFromBinary;
// - `response`: LossyTake; dropping the error drops the response with it;
// - ImportFailed: `number` the line where the failed statement begins, `text` its first
//   characters, `count` the statements applied before it, `detail` its error's message.
struct Error {
    ErrorKind kind = ErrorKind::InternalError;
    std::string text;
    std::string detail;
    std::optional<engine::sql::Value> value;
    int64_t number = 0;
    uint64_t count = 0;
    FuncTargetError func_target = FuncTargetError::Wildcard;
    std::vector<uint8_t> binary;
    std::shared_ptr<Response> response;

    Error() = default;
    explicit Error(ErrorKind k) : kind(k) {}
    Error(ErrorKind k, std::string t) : kind(k), text(std::move(t)) {}

    static Error internal(std::string text) { return {ErrorKind::InternalError, std::move(text)}; }
    static Error invalid_bindings(engine::sql::Value v);
    static Error from_value(engine::sql::Value v, std::string error);
    static Error indexed(ErrorKind k, uint64_t index);
    static Error version_mismatch(std::string server_version, std::string supported);
    static Error build_metadata_mismatch(std::string server_metadata, std::string supported);

    // The fixed message with the payload inserted.
    std::string message() const;
    // The variant name and payload: Name, Name(payload) or Name { field: payload, ... }.
    std::string dump() const;

    static std::string_view kind_name(ErrorKind k);
};

// The diagnostic dump, compact or multi-line: the kind's name, around its payload where it has
// one; a value shows its dump.
bool debug_fmt(engine::dump::Sink& s, const Error& e);

// The texts the channel and the router report with InternalError.
inline constexpr std::string_view kSendClosed = "sending into a closed channel";
inline constexpr std::string_view kRecvClosed = "receiving from an empty and closed channel";

// `s` in double quotes; quote and backslash escaped, tab, CR and LF as \t \r \n and other
// control characters as \u{hex} (the engine's quoting of diagnostic texts).
std::string quote(std::string_view s);

}  // namespace api

class ClientError {
  public:
    ClientError(engine::Error e) : v_(std::move(e)) {}
    ClientError(api::Error e) : v_(std::move(e)) {}

    bool is_db() const { return v_.index() == 0; }
    bool is_api() const { return v_.index() == 1; }
    bool is_api(api::ErrorKind k) const { return is_api() && api().kind == k; }
    const engine::Error& db() const { return std::get<0>(v_); }
    const api::Error& api() const { return std::get<1>(v_); }

    // The engine error's own message, or the client error's; nothing added in front.
    std::string message() const;
    // "Db(...)" or "Api(...)" around the diagnostic form of what it holds.
    std::string dump() const;

  private:
    std::variant<engine::Error, api::Error> v_;
};

bool debug_fmt(engine::dump::Sink& s, const ClientError& e);

template <typename T>
class [[nodiscard]] ClientResult {
  public:
    using value_type = T;
    ClientResult(T v) : v_(std::in_place_index<0>, std::move(v)) {}
    ClientResult(ClientError e) : v_(std::in_place_index<1>, std::move(e)) {}
    ClientResult(engine::Error e) : v_(std::in_place_index<1>, std::move(e)) {}
    ClientResult(api::Error e) : v_(std::in_place_index<1>, std::move(e)) {}
    ClientResult(engine::Result<T>&& r)
        : v_(r ? decltype(v_)(std::in_place_index<0>, std::move(r).value())
               : decltype(v_)(std::in_place_index<1>, std::move(r).error())) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const ClientError& error() const& { return std::get<1>(v_); }
    ClientError&& error() && { return std::get<1>(std::move(v_)); }

  private:
    std::variant<T, ClientError> v_;
};

template <>
class [[nodiscard]] ClientResult<void> {
  public:
    using value_type = void;
    ClientResult() = default;
    ClientResult(ClientError e) : e_(std::move(e)) {}
    ClientResult(engine::Error e) : e_(std::move(e)) {}
    ClientResult(api::Error e) : e_(std::move(e)) {}
    ClientResult(engine::Status&& s) {
        if (!s) e_.emplace(std::move(s).error());
    }

    bool has_value() const noexcept { return !e_; }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const {}
    const ClientError& error() const& { return *e_; }
    ClientError&& error() && { return std::move(*e_); }

  private:
    std::optional<ClientError> e_;
};

using ClientStatus = ClientResult<void>;

}  // namespace client
