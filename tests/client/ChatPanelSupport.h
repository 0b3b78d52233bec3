// What the chat panel's tests share: a user directory in the SDK user manager's place, the
// program's pictures, the log, and reading the user list's rows back.
#pragma once

#include "LayoutCheck.h"
#include "LogCapture.h"
#include "SdkManager.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QStandardItemModel>
#include <QStringList>

#include <cstring>
#include <map>
#include <string>

namespace chattest {

// Users by id with their display names, and the own id.
class UserDirectory : public XV_SDK::IUserManager {
public:
    void Add(int userId, const std::u16string& name)
    {
        XV_SDK::UserInfo user{};
        user.userId = userId;
        const size_t length = std::min(name.size(), sizeof(user.displayName) / sizeof(char16_t));
        std::memcpy(user.displayName, name.data(), length * sizeof(char16_t));
        m_users[userId] = user;
    }
    int myId = 1;

    const XV_SDK::UserInfo* getUserInfo(int userId) override
    {
        auto found = m_users.find(userId);
        return found == m_users.end() ? nullptr : &found->second;
    }
    int getMyUserId() override { return myId; }
    void setEventHandler(XV_SDK::IEventHandler*) override {}
    XV_SDK::SdkArray<XV_SDK::UserInfo> getUserList() override { return {}; }
    int getUserCount() override { return static_cast<int>(m_users.size()); }
    bool isManager(int) override { return false; }
    bool isHost(int) override { return false; }

private:
    std::map<int, XV_SDK::UserInfo> m_users;
};

class ChatPanelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitProgramResources();
        SdkManager::instance()->m_UserManager = &directory;
    }
    void TearDown() override { SdkManager::instance()->m_UserManager = nullptr; }

    // Each row as "<text>:<user id>".
    static QStringList Rows(const QStandardItemModel* model)
    {
        QStringList rows;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QStandardItem* item = model->item(row);
            rows << item->text() + ":" + QString::number(item->data(Qt::UserRole).toInt());
        }
        return rows;
    }

    UserDirectory directory;
    LogCapture log;
};

// Pixels plainly red, as the violation words are drawn.
inline int RedPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 180 && qGreen(p) < 80 && qBlue(p) < 80) ++count;
        }
    return count;
}

}  // namespace chattest
