// A test parameterised over every SHA-1 engine, run through the library's
// compiled code: each test forces its engine on the library's own choice
// (and gives the CPU's choice back after); engines this CPU cannot run are
// skipped and say so.
#pragma once

#include "internal/sha1_engines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace qxsso::detail {

// GoogleTest prints a parameter by its name, not its bytes.
inline void PrintTo(sha1_engine e, std::ostream *os) { *os << sha1_engine_name(e); }

} // namespace qxsso::detail

namespace qxtest {

class Sha1EngineTest : public ::testing::TestWithParam<qxsso::detail::sha1_engine> {
protected:
    void SetUp() override
    {
        if (!qxsso::detail::sha1_force_engine(GetParam()))
            GTEST_SKIP() << "this CPU cannot run the "
                         << qxsso::detail::sha1_engine_name(GetParam()) << " engine";
    }
    void TearDown() override
    {
        qxsso::detail::sha1_force_engine(qxsso::detail::sha1_best_engine());
    }
};

inline std::string
sha1_engine_test_name(const ::testing::TestParamInfo<qxsso::detail::sha1_engine> &info)
{
    std::string name = qxsso::detail::sha1_engine_name(info.param);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

} // namespace qxtest

#define QXTEST_ALL_SHA1_ENGINES(Suite)                                                             \
    INSTANTIATE_TEST_SUITE_P(All, Suite, ::testing::ValuesIn(qxsso::detail::sha1_engines),         \
                             qxtest::sha1_engine_test_name)
