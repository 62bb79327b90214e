/*
 * Checks captured error text from both ends, then that what lies between is one line.
 */
#include "writer_messages.h"

#include <gtest/gtest.h>

namespace testsupport {

void expectLibpngErrorThenWriteFailure(const std::string& errors) {
  const std::string libpngPrefix = "libpng error: ";
  const std::string writerLine = "Failed to write PNG image.\n";
  // This must stop the test: on shorter text the unsigned subtractions below would wrap.
  ASSERT_GT(errors.size(), libpngPrefix.size() + writerLine.size()) << errors;
  EXPECT_EQ(errors.substr(0, libpngPrefix.size()), libpngPrefix) << errors;
  EXPECT_EQ(errors.substr(errors.size() - writerLine.size()), writerLine) << errors;
  const std::string libpngLine = errors.substr(0, errors.size() - writerLine.size());
  // The first newline must also be the last character.
  EXPECT_EQ(libpngLine.find('\n'), libpngLine.size() - 1) << errors;  // one line
}

}  // namespace testsupport
