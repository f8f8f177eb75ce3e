#include "engine/fnc/builtins.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::fnc::type {

using sql::Value;

namespace {
template <typename T>
Result<Value> wrap(Result<T> r) {
    if (!r) return std::move(r).error();
    return Value(std::move(r).value());
}
}  // namespace

Result<Value> array(Value v) {
    return wrap(sql::convert_to_array(std::move(v)));
}
Result<Value> datetime(Value v) {
    return wrap(sql::convert_to_datetime(std::move(v)));
}
Result<Value> decimal(Value v) {
    return Value(sql::Number(QVR_TRY(sql::convert_to_decimal(std::move(v)))));
}
Result<Value> float_(Value v) {
    return wrap(sql::convert_to_float(std::move(v)));
}
Result<Value> int_(Value v) {
    return wrap(sql::convert_to_int(std::move(v)));
}
Result<Value> number(Value v) {
    return wrap(sql::convert_to_number(std::move(v)));
}
Result<Value> point(Value v) {
    return wrap(sql::convert_to_point(std::move(v)));
}
Result<Value> uuid(Value v) {
    return wrap(sql::convert_to_uuid(std::move(v)));
}

}  // namespace engine::fnc::type
