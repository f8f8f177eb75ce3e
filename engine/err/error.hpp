#pragma once
// The engine's one error type: a kind from the message catalogue and its fields.
// The message text of every kind is kept in one table (error.cpp); fields are stored
// in declaration order and inserted into the kind's template when the error is shown.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {

namespace dump {
class Sink;
}

enum class ErrorKind : uint16_t {
#define QVR_ERROR(name, fields, message) name,
#include "engine/err/error_catalogue.inc"
#undef QVR_ERROR
};

// A field whose type lives in a higher layer (a Value, a record id, a nested error).
// The layer that raises the error renders it; this layer only stores and shows it.
class ErrorDetail {
  public:
    virtual ~ErrorDetail() = default;
    // Text inserted into the message.
    virtual std::string render() const = 0;
    // The diagnostic dump, compact or multi-line as the sink says; by default the text of
    // render() as it is.
    virtual bool write_dump(dump::Sink& s) const;
    // The compact dump.
    std::string dump() const;
};

using ErrorField =
    std::variant<std::string, uint64_t, double, bool, std::shared_ptr<const ErrorDetail>>;

class Error;
// `e` as the code that raised it ends with it: a BREAK or CONTINUE signal no loop of that code
// took becomes an error that no caller's loop takes either; every other error is as it was.
Error outside_loop(Error e);

class Error {
  public:
    Error() = default;
    explicit Error(ErrorKind kind) : kind_(kind) {}
    Error(ErrorKind kind, std::vector<ErrorField> fields);

    template <typename... F>
    requires(sizeof...(F) > 0) static Error make(ErrorKind kind, F&&... fields) {
        std::vector<ErrorField> v;
        v.reserve(sizeof...(F));
        (v.emplace_back(to_field(std::forward<F>(fields))), ...);
        return Error(kind, std::move(v));
    }

    Error(const Error& o)
        : kind_(o.kind_), fields_(o.fields_ ? std::make_unique<Fields>(*o.fields_) : nullptr) {}
    Error(Error&&) noexcept = default;
    Error& operator=(const Error& o) {
        if (this != &o) *this = Error(o);
        return *this;
    }
    Error& operator=(Error&&) noexcept = default;

    ErrorKind kind() const noexcept { return kind_; }
    bool is(ErrorKind k) const noexcept { return kind_ == k; }

    size_t field_count() const noexcept { return fields_ ? fields_->size() : 0; }
    const ErrorField& field(size_t i) const { return (*fields_)[i]; }
    // Text of field i, or empty when it is not a text.
    std::string_view text(size_t i) const;
    // The detail object of field i, or null.
    const ErrorDetail* detail(size_t i) const;

    // The catalogue message with the fields inserted.
    std::string message() const;
    void fmt(std::string& out) const;
    // The variant name and fields, for logs and assertions only.
    std::string dump() const;

    // Name of the kind as declared.
    static std::string_view kind_name(ErrorKind k);

  private:
    using Fields = std::vector<ErrorField>;
    static ErrorField to_field(std::string s) { return ErrorField(std::move(s)); }
    static ErrorField to_field(std::string_view s) { return ErrorField(std::string(s)); }
    static ErrorField to_field(const char* s) { return ErrorField(std::string(s)); }
    static ErrorField to_field(bool b) { return ErrorField(b); }
    static ErrorField to_field(double d) { return ErrorField(d); }
    template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) static ErrorField to_field(I i) {
        return ErrorField(static_cast<uint64_t>(i));
    }
    template <typename D>
    requires std::is_base_of_v<ErrorDetail, D>
    static ErrorField to_field(std::shared_ptr<const D> d) {
        return ErrorField(std::shared_ptr<const ErrorDetail>(std::move(d)));
    }
    template <typename D>
    requires std::is_base_of_v<ErrorDetail, D>
    static ErrorField to_field(std::shared_ptr<D> d) {
        return ErrorField(std::shared_ptr<const ErrorDetail>(std::move(d)));
    }

    ErrorKind kind_ = ErrorKind::Unreachable;
    std::unique_ptr<Fields> fields_;
};

// The diagnostic dump of an error: its kind's name alone, or in the tuple form around its
// positional fields, or in the record form with its named fields; compact or multi-line.
bool debug_fmt(dump::Sink& s, const Error& e);
bool debug_fmt(dump::Sink& s, const ErrorDetail& d);

// `s` between double quotes with backslash escapes: how diagnostic dumps write text.
void dump_quoted(std::string& out, std::string_view s);

namespace detail {
[[noreturn]] void result_misuse(const char* what, const Error* err);
}

// Ends the process after printing: for internal faults that cannot be handled.
[[noreturn]] void fatal(std::string_view what);

}  // namespace engine
