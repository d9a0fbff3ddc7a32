// Names each row of a table of cases after its own name field.
#ifndef HEXLOOM_TESTS_CASE_NAME_H
#define HEXLOOM_TESTS_CASE_NAME_H

#include <gtest/gtest.h>

#include <string>

struct CaseName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& row) const
    {
        return row.param.name;
    }
};

#endif
