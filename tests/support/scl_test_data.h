#pragma once
// The folder of the SCL files the SCL reader's, import's and dialogs'
// tests read: tests/setup/scl_import/data, as their programs give it in
// SCL_TEST_DATA.

#include <filesystem>

namespace setup {

inline const std::filesystem::path Data = SCL_TEST_DATA;

}  // namespace setup
