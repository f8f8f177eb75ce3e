// Rendering a tree too deep for the thread's stack stops with the depth error instead of
// running off the stack.

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

#include "engine/sql/render.hpp"
#include "engine/sql/syntax_tree.hpp"

namespace {

using namespace engine;
using namespace engine::sql;

struct Job {
    const Value* value = nullptr;
    bool failed = false;
    ErrorKind kind{};
};

// Renders on a thread with a small stack, so the depth the check must catch stays small.
Job render_on_small_stack(const Value& v) {
    Job job{&v};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{1} << 20);
    pthread_t t;
    auto run = [](void* p) -> void* {
        auto& j = *static_cast<Job*>(p);
        auto r = engine::sql::fmt::try_to_text(*j.value);
        j.failed = !r.has_value();
        if (!r) j.kind = r.error().kind();
        return nullptr;
    };
    EXPECT_EQ(pthread_create(&t, &attr, run, &job), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    return job;
}

Value nested_arrays(int depth) {
    Value v(int64_t{1});
    for (int i = 0; i < depth; ++i) {
        Array a;
        a.items.push_back(std::move(v));
        v = Value(std::move(a));
    }
    return v;
}

TEST(RenderDepth, DeepTreeFailsWithTheDepthError) {
    const Value deep = nested_arrays(5000);
    const Job job = render_on_small_stack(deep);
    EXPECT_TRUE(job.failed);
    EXPECT_EQ(job.kind, ErrorKind::ComputationDepthExceeded);
}

TEST(RenderDepth, ShallowTreeRendersWhole) {
    const Value v = nested_arrays(3);
    const Job job = render_on_small_stack(v);
    EXPECT_FALSE(job.failed);
    EXPECT_EQ(to_text(v), "[[[1]]]");
}

}  // namespace
