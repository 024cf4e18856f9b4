// Scratch folder of one user: private, never a planted name.

#include "wdn/private_temp.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace wdn {
namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode;
}

class PrivateTemp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_base.isValid());
        m_saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_base.path()));
        m_fixed = m_base.path() + QStringLiteral("/wdn-%1").arg(::geteuid());
    }
    void TearDown() override { qputenv("TMPDIR", m_saved); }

    QTemporaryDir m_base;
    QByteArray m_saved;
    QString m_fixed;
};

TEST_F(PrivateTemp, FolderIsMadeOwnerOnlyAndLooseModesAreTightened)
{
    const auto folder = privateTempFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, m_fixed);
    EXPECT_EQ(modeOf(*folder) & 07777, 0700u);

    ASSERT_EQ(::chmod(QFile::encodeName(m_fixed).constData(), 0777), 0);
    EXPECT_EQ(privateTempFolder(), std::optional<QString>(m_fixed));
    EXPECT_EQ(modeOf(m_fixed) & 07777, 0700u);
}

TEST_F(PrivateTemp, PlantedNamesAreNeverUsed)
{
    // A link under the fixed name (someone else's folder behind it) and then a plain file.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), m_fixed));
    const auto first = privateTempFolder();
    ASSERT_TRUE(first);
    EXPECT_NE(*first, m_fixed);
    EXPECT_TRUE(first->startsWith(m_fixed + "-"));
    EXPECT_EQ(modeOf(*first) & 07777, 0700u);
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    // The same fallback serves the rest of the process.
    EXPECT_EQ(privateTempFolder(), first);

    ASSERT_TRUE(QFile::remove(m_fixed));
    QFile plain(m_fixed);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const auto second = privateTempFolder();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, m_fixed);
}

TEST_F(PrivateTemp, ExclusiveFilesRefuseAnyExistingName)
{
    const QString folder = *privateTempFolder();
    const QString path = folder + "/wdn-a.jpg";
    const int fd = openExclusiveFile(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(modeOf(path) & 0777, 0600u);
    EXPECT_LT(openExclusiveFile(path), 0);

    // A dangling link is not followed to create its target.
    const QString target = folder + "/target";
    ASSERT_TRUE(QFile::link(target, folder + "/link"));
    EXPECT_LT(openExclusiveFile(folder + "/link"), 0);
    EXPECT_FALSE(QFile::exists(target));
}

}  // namespace
}  // namespace wdn
