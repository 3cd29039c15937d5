// A death test for the fatal stop of a routine (ftn::stop_run with a numerical breakdown, status
// 3). The stop writes its message to standard output; the child joins it to standard error so
// that the regular expression can match it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#define EXPECT_STOP(statement, regex)                                                                 \
    EXPECT_EXIT(                                                                                      \
        {                                                                                             \
            std::fflush(stdout);                                                                      \
            ::dup2(2, 1);                                                                             \
            statement;                                                                                \
        },                                                                                            \
        ::testing::ExitedWithCode(3), regex)
