/*
 * Expects a temporary folder to report some free bytes, and a path that does not exist to report
 * no value.
 */
#include "platform/disk_space.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace platform {
namespace {

TEST(FreeDiskBytes, MeasuresTheFolderOwnFileSystem) {
  testing_support::TempDir dir;
  const auto free = Free_Disk_Bytes(dir.path());
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(Free_Disk_Bytes(dir / "no" / "such").has_value());
}

}  // namespace
}  // namespace platform
