// What the PNG writer prints on standard error when libpng fails while the image is written.
#ifndef TESTSUPPORT_WRITER_MESSAGES_H
#define TESTSUPPORT_WRITER_MESSAGES_H

#include <string>

namespace testsupport {

// Expects exactly libpng's own error line, then the writer's line once the libpng structures
// are gone.
void expectLibpngErrorThenWriteFailure(const std::string& errors);

}  // namespace testsupport

#endif
