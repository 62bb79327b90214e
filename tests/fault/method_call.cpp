/*
 * Runs one static method through the component's entry point with both watches on and gathers what
 * it did into an outcome, which the two expect functions then check. The order matters: watch
 * figures are read while the watches live, the host's records before the memory deletion message,
 * and the host's live counts after it.
 */
#include "method_call.h"

#include <gtest/gtest.h>

#include "QR.h"
#include "png_chunks.h"
#include "process_state.h"
#include "qr_readback.h"

namespace faultsupport {

namespace {

constexpr int64_t kStaticMethodMessage = 0xC0000;
constexpr int kTargetParam = 2;
constexpr int32_t kPictureFieldType = 28;
constexpr int32_t kPictureSubtype = 255;

// Searching backwards from position 0 can match only at the start, so "fileOpen" passes and a name
// with "file" further in does not.
bool isFileService(const std::string& event) { return event.rfind("file", 0) == 0; }

}  // namespace

MethodOutcome callStaticMethod(host::Host& host, const MethodCall& request) {
  MethodOutcome outcome;
  host::Call call(host, request.methodId);
  for (const host::Value& value : request.params) call.param(value);
  // Drops events logged so far, so that fileServices lists this call's alone.
  host.clearEvents();

  outcome.errors = testsupport::captureStream(stderr, [&] {
    // Counted inside the capture, so descriptors the capture itself holds appear in both counts
    // and cancel out.
    const int descriptorsBefore = testsupport::openFileDescriptorCount();
    {
      const LibpngWatch libpng(request.libpngFailure);
      const MallocWatch mallocs(request.failingMalloc);
      outcome.answer = QRWndProc(nullptr, kStaticMethodMessage, 0, 0, call.info());
      outcome.mallocSizes = mallocs.sizes();
      outcome.liveBlocks = mallocs.liveBlocks();
      outcome.mallocOverflow = mallocs.overflowed();
      outcome.liveLibpngStructures = libpng.liveStructures();
    }
    outcome.descriptorsLeftOpen = testsupport::openFileDescriptorCount() - descriptorsBefore;
  });

  outcome.reportedTrue = !call.addedRecords().empty();
  for (const host::Event& event : host.events()) {
    if (isFileService(event.name)) outcome.fileServices.push_back(event.name);
  }
  // Without a record for parameter 2 the outcome keeps its defaults: an empty target, not marked
  // changed.
  if (const tag_EXTParamInfo* target = call.record(kTargetParam)) {
    outcome.targetChanged = target->changed != 0;
    if (target->value != nullptr) outcome.target = host.valueOf(target->value);
  }

  // Sent only after the records have been read; the counts below then show what outlives both
  // messages.
  QRWndProc(nullptr, kMemoryDeletionMessage, 0, 0, call.info());
  outcome.liveBundleValues = host.liveBundleValues();
  outcome.liveFiles = host.liveFiles();
  return outcome;
}

void expectNothingLeft(const MethodOutcome& outcome) {
  EXPECT_EQ(outcome.answer, 1);
  // An overflow makes the block count incomplete, so a 0 below means something only if this holds.
  EXPECT_FALSE(outcome.mallocOverflow);
  EXPECT_EQ(outcome.liveBlocks, 0u);
  EXPECT_EQ(outcome.liveLibpngStructures, 0);
  EXPECT_EQ(outcome.descriptorsLeftOpen, 0);
  EXPECT_EQ(outcome.liveBundleValues, 0);
  EXPECT_EQ(outcome.liveFiles, 0);
}

void expectTarget(const MethodOutcome& outcome, const host::Value& before, bool stored,
                  const std::string& text) {
  const host::Value& target = outcome.target;
  EXPECT_EQ(outcome.targetChanged, stored);
  if (!stored) {
    EXPECT_EQ(target.kind, before.kind);
    EXPECT_EQ(target.text, before.text);
    EXPECT_EQ(target.bytes, before.bytes);
    return;
  }
  // Stops this helper early, since the checks below need image bytes; the calling test carries on.
  ASSERT_EQ(target.kind, host::ValueKind::Binary);
  EXPECT_EQ(target.fieldType, kPictureFieldType);
  EXPECT_EQ(target.subtype, kPictureSubtype);
  const testsupport::PngChunks png = testsupport::parsePngChunks(target.bytes);
  EXPECT_TRUE(png.signatureValid);
  EXPECT_EQ(png.error, "");
  const testsupport::QrReadBack symbol = testsupport::readQrCodeFromPng(target.bytes);
  EXPECT_TRUE(symbol.found) << symbol.error;
  EXPECT_EQ(symbol.bytes, text);
}

}  // namespace faultsupport
