// zkhost --open Zorniak --report: what scripts/run shows without a display.
// The real host program and plug-in, offscreen, against the news server.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdlib>

#include "support/EventLoop.h"

namespace {

// Outcome of one host run. Exit stays -1 when the process timed out or did not exit normally, and
// Out holds standard output only.
struct TRun {
  int Exit = -1;
  QString Out;
};

// Runs the host binary with the news server from ZK_NNTP_HOST and the given Port in its
// environment, on the offscreen platform so no display is needed. Standard error is kept apart, so
// only the report is checked.
TRun RunHost(const QString& Port, const QStringList& Args) {
  QProcess P;
  QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
  Env.insert("NNTPSERVER", qEnvironmentVariable("ZK_NNTP_HOST"));
  Env.insert("NNTPPORT", Port);
  Env.insert("QT_QPA_PLATFORM", "offscreen");
  P.setProcessEnvironment(Env);
  P.setProcessChannelMode(QProcess::SeparateChannels);
  P.start(ZK_HOST_PATH, QStringList{"--open", "Zorniak"} + Args);
  // Waits up to 120000 ms. A run that has not finished by then gives the default TRun: Exit -1 and
  // an empty Out.
  if (!P.waitForFinished(120000)) return {};
  return {P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1, QString::fromUtf8(P.readAllStandardOutput())};
}

class HostReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables are needed. Without them the test is skipped, or failed when ServicesRequired
    // says the services must be present.
    if (qEnvironmentVariable("ZK_NNTP_HOST").isEmpty() || qEnvironmentVariable("ZK_NNTP_PORT").isEmpty()) {
      if (testsupport::ServicesRequired()) FAIL() << "ZK_NNTP_HOST/ZK_NNTP_PORT are not set";
      GTEST_SKIP() << "no news server (ZK_NNTP_HOST/ZK_NNTP_PORT)";
    }
  }
  QTemporaryDir FDir;
};

TEST_F(HostReportTest, FilledWindowIsPrintedWithItsScreenshot) {
  const QString Shot = FDir.filePath("window.png");
  const TRun R = RunHost(qEnvironmentVariable("ZK_NNTP_PORT"), {"--report", Shot});
  ASSERT_EQ(R.Exit, 0) << R.Out.toStdString();
  // The tree, with the first starter selected and its replies under it.
  const QRegularExpressionMatch Count = QRegularExpression("Thread tree \\((\\d+) thread starters\\):").match(R.Out);
  ASSERT_TRUE(Count.hasMatch()) << R.Out.toStdString();
  EXPECT_GT(Count.captured(1).toInt(), 0);
  EXPECT_TRUE(R.Out.contains(QRegularExpression("\\):\\n  > \\S"))) << "the first starter is the selected one";
  // Both panes hold text: From and Subject, then the body.
  const QRegularExpressionMatch Header = QRegularExpression("Header pane:\\n  (.+)\\n  (.+)\\n").match(R.Out);
  ASSERT_TRUE(Header.hasMatch()) << R.Out.toStdString();
  EXPECT_TRUE(Header.captured(1).contains('@')) << "the From line";
  EXPECT_TRUE(R.Out.contains(QRegularExpression("Body pane \\(first [1-9]\\d* of [1-9]\\d* lines\\):")));
  EXPECT_TRUE(R.Out.contains("Links found in the body ("));
  // The product, not the protocol: no status lines, no encoded words left.
  EXPECT_FALSE(R.Out.contains(QRegularExpression("^\\d{3} ", QRegularExpression::MultilineOption)));
  EXPECT_FALSE(R.Out.contains("=?")) << R.Out.toStdString();
  ASSERT_TRUE(R.Out.contains("Screenshot of the window: " + Shot));
  const QImage Image(Shot);
  ASSERT_FALSE(Image.isNull());
  EXPECT_GE(Image.width(), 600);
}

TEST_F(HostReportTest, WindowThatCannotFillEndsWithStatusOneAndSaysWhy) {
  // Uses port 1 unless ZK_CLOSED_PORT names another, with --timeout 3, so the tree cannot fill and
  // the host must exit with status 1 and explain why.
  const TRun R = RunHost(qEnvironmentVariable("ZK_CLOSED_PORT", "1"), {"--report", FDir.filePath("x.png"),
                                                                        "--timeout", "3"});
  EXPECT_EQ(R.Exit, 1);
  EXPECT_TRUE(R.Out.startsWith("The newsreader window did not fill: the thread tree stayed empty."))
      << R.Out.toStdString();
}

}  // namespace
