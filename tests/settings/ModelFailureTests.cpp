/*
 * Checks how errors met while downloading or loading a model turn into one readable sentence and a
 * short status line. A table sends bare errors down the speech path, where the stage is not passed
 * in and has to follow from the error itself. A second test sends failures down the cleanup path,
 * where the stage comes with them. The errors are built by hand and the sentences compared word
 * for word, so rewording one in the program means changing it here too.
 */
#include <gtest/gtest.h>

#include <QNetworkReply>

#include "cleanup/CleanupModelDownload.h"
#include "cleanup/CleanupModelFailure.h"
#include "platform/EngineFailure.h"
#include "platform/ModelHubClient.h"
#include "platform/linux/EngineHostTypes.h"
#include "platform/linux/HostEngineCalls.h"
#include "settings/ModelFailure.h"
#include "speech/ModelManager.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

// The errors the producers give, each with the sentence a person reads.
TEST(ModelFailureTest, SpeechFailuresAreWordedFromWhereTheErrorCameFrom) {
  // One domain carries both HTTP statuses, such as 404, and the modelHub constants. The message
  // made here says "answered HTTP 404." while the expected sentence says "answered 404 (not
  // found)", so the wording must come from the code and not from this text.
  const auto hub = [](int code) {
    return DomainError(QStringLiteral("Wendril.ModelHub"), code,
                       QStringLiteral("The model hub answered HTTP %1.").arg(code));
  };
  // Takes a plain int, so the caller casts the QNetworkReply enum value itself.
  const auto network = [](int code) {
    return DomainError(QString::fromLatin1(DomainError::networkDomain), code, QStringLiteral("Host x not found"));
  };
  // Goes through engineDomainError instead of naming a domain by hand, so these cases follow the
  // program's own mapping of engine errors. The path is part of the input, yet no expected
  // sentence shows it.
  const auto engine = [](EngineErrorCode code) {
    return engineDomainError({code, QStringLiteral("engine said so"), QStringLiteral("/models/x.bin")});
  };
  // The sentence has a second use: its opening words tell the loop which status line to expect. A
  // new download case must begin with "Could not download"; any other opening is checked against
  // "Could not load".
  const struct {
    const char* what;
    DomainError error;
    QString sentence;
  } cases[] = {
      {"not on the server", hub(404),
       "Could not download Whisper small.en: the model server answered 404 (not found)."},
      {"refused", hub(403), "Could not download Whisper small.en: the model server answered 403 (access denied)."},
      {"server trouble", hub(503),
       "Could not download Whisper small.en: the model server answered 503 (temporarily unavailable)."},
      {"an unusual status", hub(418), "Could not download Whisper small.en: the model server answered 418."},
      {"a file that broke off", hub(modelHubIncompleteFile),
       "Could not download Whisper small.en: the download broke off before it was complete."},
      {"a file past its listed size", hub(modelHubOversizedFile),
       "Could not download Whisper small.en: the model server sent more than the file's listed size, so the download "
       "was stopped."},
      {"a file without a size past the most a model file is", hub(modelHubUnsizedTooLarge),
       "Could not download Whisper small.en: the model server sent more than any model file holds, so the download "
       "was stopped."},
      {"no room on the disk", hub(modelHubNoSpace),
       "Could not download Whisper small.en: there is not enough free space on the disk."},
      {"a file list too large", hub(modelHubOversizedListing),
       "Could not download Whisper small.en: the model server sent a file list too large to read."},
      {"a full disk", hub(modelHubFileError),
       "Could not download Whisper small.en: its files could not be saved on this computer (is the disk full?)."},
      {"offline", network(int(QNetworkReply::HostNotFoundError)),
       "Could not download Whisper small.en: the model server could not be found (is this computer online?)."},
      {"silence", DomainError::timedOut(), "Could not download Whisper small.en: the model server stopped answering."},
      {"a damaged file", engine(EngineErrorCode::modelFileInvalid),
       "Could not load Whisper small.en: its file is damaged."},
      {"no engine", engine(EngineErrorCode::hostUnavailable),
       "Could not load Whisper small.en: the model engine could not be started."},
      {"a Node.js too old for the engine", engine(EngineErrorCode::nodeTooOld),
       "Could not load Whisper small.en: the Node.js on this computer is too old for the model engine (run make build "
       "again)."},
      {"an engine that hung", engine(EngineErrorCode::timedOut),
       "Could not load Whisper small.en: the model engine took too long."},
      {"an engine that cannot run it",
       DomainError(QString::fromLatin1(ModelManager::errorDomain), 501, QStringLiteral("not supported")),
       "Could not load Whisper small.en: the installed speech engine cannot run it."},
      {"anything else", DomainError(QStringLiteral("Somewhere.Else"), 7, QStringLiteral("?")),
       "Could not load Whisper small.en: something went wrong (the debug log has the details)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the error goes in. Hub, network and plain time-out errors count as downloads; engine
    // errors, the manager's 501 and an unknown domain count as loads. The two time-outs thus land
    // on different sides.
    const ModelFailure failure = ModelFailure::fromSpeechModel(c.error);
    // The name goes in with "(accuracy)" and the expected sentence lacks it, so the bracketed
    // remark has to be dropped.
    EXPECT_EQ(failure.sentence(QStringLiteral("Whisper small.en (accuracy)")), c.sentence);
    EXPECT_EQ(failure.statusLine(), c.sentence.startsWith("Could not download") ? "Download failed" : "Could not load");
    // The developer's text never reaches the sentence.
    EXPECT_FALSE(failure.sentence(QStringLiteral("x")).contains(c.error.message));
  }
}

TEST(ModelFailureTest, CleanupFailuresKeepTheStageTheManagerSaw) {
  // A file did arrive here, but the failure carries the download stage, so the sentence still
  // opens with "Could not download".
  const CleanupModelFailure notAModel{
      LocalCleanupModelKind::qwen35_2b_q4_k_m, CleanupModelFailure::Stage::download,
      DomainError(QStringLiteral("Wendril.CleanupModel"), CleanupModelDownload::notAModel, QStringLiteral("x"))};
  EXPECT_EQ(ModelFailure::fromCleanupModel(notAModel).sentence(QStringLiteral("Qwen 3.5 2B Q4_K_M (Fast)")),
            "Could not download Qwen 3.5 2B Q4_K_M: the downloaded file is not a model.");
  // Built in two layers: an outer engine host error whose text is only "x", and inside it the
  // error about the chat template.
  const CleanupModelFailure noTemplate{
      LocalCleanupModelKind::qwen35_2b_q4_k_m, CleanupModelFailure::Stage::load,
      DomainError(QStringLiteral("Wendril.EngineHost"), 7, QStringLiteral("x"),
                  std::make_shared<DomainError>(EngineFailure::make(EngineFailure::noChatTemplate, "/m.gguf")))};
  const ModelFailure load = ModelFailure::fromCleanupModel(noTemplate);
  EXPECT_EQ(load.statusLine(), "Could not load");
  // A name without a bracketed remark is used as it stands.
  EXPECT_EQ(load.sentence(QStringLiteral("My model")),
            "Could not load My model: it has no chat template, so it cannot clean up text.");
}

}  // namespace
}  // namespace wendril
