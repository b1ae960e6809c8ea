// The name of a table's row as its test's name: the rows of the tests' tables have a `name`.
#ifndef TEST_ROW_NAME_H
#define TEST_ROW_NAME_H

#include <string>

#include <gtest/gtest.h>

struct RowName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return info.param.name;
    }
};

#endif
