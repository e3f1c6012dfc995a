// DecodeHeader over every Subject and From line of the local news server's
// corpus (Q and B encoded words in iso-8859-2 and utf-8, plain ASCII), checked
// against the texts the corpus was made from.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdlib>

#include "support/EventLoop.h"
#include "newsreader/Charsets.h"

namespace {

std::u16string Utf16(const QString& S) { return std::u16string(reinterpret_cast<const char16_t*>(S.utf16()), S.size()); }

TEST(HeaderCorpus, DecodesEverySubjectAndAuthor) {
  const char* path = std::getenv("ZK_NNTP_MANIFEST");
  if (!path || !*path) {
    if (testsupport::ServicesRequired()) FAIL() << "ZK_NNTP_MANIFEST is not set";
    GTEST_SKIP() << "ZK_NNTP_MANIFEST is not set (start scripts/news-server)";
  }
  QFile file(QString::fromLocal8Bit(path));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
  // {"groups": {"<name>": {"articles": [...]}, ...}}
  QJsonArray articles;
  const QJsonObject groups = doc.object().value("groups").toObject();
  for (auto it = groups.begin(); it != groups.end(); ++it)
    for (const auto& a : it.value().toObject().value("articles").toArray()) articles.append(a);
  int checked = 0;
  for (const auto& value : articles) {
    const QJsonObject a = value.toObject();
    if (!a.contains("subject_text")) continue;
    const std::string subject = a.value("subject").toString().toStdString();
    const std::string from = a.value("from").toString().toStdString();
    EXPECT_EQ(DecodeHeader(subject), Utf16(a.value("subject_text").toString())) << subject;
    const std::u16string author = DecodeHeader(from);
    const std::u16string name = Utf16(a.value("from_text").toString());
    EXPECT_EQ(author.substr(0, name.size()), name) << from;
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
