#pragma once
// Generated values, paths and patch operations for round-trip tests: scalars, texts, and arrays
// and objects nesting a few levels; paths of fields and indexes (the empty path too); every
// kind of operation. The same seed gives the same sequence.

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/syntax/operation.hpp"
#include "engine/sql/value/value.hpp"

namespace value_gen {

using engine::sql::Operation;
using engine::sql::Value;

class Generator {
  public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    Operation operation() {
        switch (below(7)) {
            case 0:
                return Operation{Operation::Add{idiom(), value(2)}};
            case 1:
                return Operation{Operation::Remove{idiom()}};
            case 2:
                return Operation{Operation::Replace{idiom(), value(2)}};
            case 3:
                return Operation{Operation::Change{idiom(), Value(name().c_str())}};
            case 4:
                return Operation{Operation::Copy{idiom(), idiom()}};
            case 5:
                return Operation{Operation::Move{idiom(), idiom()}};
            default:
                return Operation{Operation::Test{idiom(), value(2)}};
        }
    }

    std::vector<Operation> operations() {
        std::vector<Operation> ops(below(6));
        for (Operation& op : ops) op = operation();
        return ops;
    }

    // Nests at most `depth` levels of arrays and objects.
    Value value(int depth) {
        switch (below(depth > 0 ? 8 : 6)) {
            case 0:
                return Value();
            case 1:
                return Value(engine::sql::Null{});
            case 2:
                return Value(below(2) == 1);
            case 3:
                return Value(static_cast<int64_t>(rng_()) - (int64_t{1} << 31));
            case 4:
                return Value(static_cast<double>(rng_()) / 7.0);
            case 5:
                return Value(name().c_str());
            case 6: {
                std::vector<Value> items(below(4));
                for (Value& v : items) v = value(depth - 1);
                return Value(engine::sql::Array(std::move(items)));
            }
            default: {
                engine::sql::Object o;
                for (uint32_t n = below(4); n > 0; --n) o.insert(name(), value(depth - 1));
                return Value(std::move(o));
            }
        }
    }

    engine::sql::Idiom idiom() {
        std::vector<engine::sql::Part> parts(below(4));
        for (engine::sql::Part& p : parts)
            p = below(2) == 0 ? engine::sql::Part{engine::sql::Part::Field{name()}}
                              : engine::sql::Part{engine::sql::Part::Index{
                                    engine::sql::Number(int64_t{below(100)})}};
        return engine::sql::Idiom(std::move(parts));
    }

    // Up to four lower-case letters, possibly none.
    std::string name() {
        std::string s(below(5), 'a');
        for (char& c : s) c = static_cast<char>('a' + below(26));
        return s;
    }

    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

  private:
    std::mt19937 rng_;
};

}  // namespace value_gen
