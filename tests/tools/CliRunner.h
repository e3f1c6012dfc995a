/*
 * Starts the program at the build-defined ZK_NNTPCLI_PATH with the given arguments and
 * environment. It allows 10 s to start and 60 s to finish, and returns the exit code with both
 * captured outputs. A timeout kills the process, and a timeout or crash leaves Exit at -1.
 */
#pragma once
// Runs the built nntpcli as a separate process and collects what it printed.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <string>

struct TCliResult {
  int Exit = -1;
  std::string Out, Err;
};

inline TCliResult RunCli(const QStringList& Args,
                         const QProcessEnvironment& Env = QProcessEnvironment::systemEnvironment()) {
  QProcess P;
  P.setProcessEnvironment(Env);
  P.start(ZK_NNTPCLI_PATH, Args);
  TCliResult R;
  if (!P.waitForStarted(10000) || !P.waitForFinished(60000)) {
    P.kill();
    P.waitForFinished();
    R.Err = "nntpcli did not finish";
    return R;
  }
  R.Exit = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
  R.Out = P.readAllStandardOutput().toStdString();
  R.Err = P.readAllStandardError().toStdString();
  return R;
}
