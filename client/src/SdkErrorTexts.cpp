/*
 * Turns the SDK's result codes into readable texts and shows failures in a critical message box.
 * The table is indexed by the code itself, and sdkErrorText puts a range check in front of it.
 * Both box functions log the text, show it as plain text with a single button and place the box
 * over the parent. They differ in the waiting: showCritical returns after the answer,
 * showCriticalLater at once, leaving the box to delete itself.
 */
#include "SdkErrorTexts.h"

#include "ScreenFit.h"
#include "SdkErrorCode.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QtDebug>

// One entry for each code the SDK names, the last included.
static_assert(kSdkErrorTextCount == XV_SDK::ERR_RTSP_WEBCAM_IN_USE + 1, "a text for every code the SDK names");

// The position of an entry is its code, so the order must follow the SDK's numbering and a code
// without a name needs its explicit QString(). One entry too many does not compile, but one left
// out does: the later texts move down by one code and the last place is filled with an empty
// string. The static_assert compares only the declared count and does not see that.
const QString kSdkErrorTexts[kSdkErrorTextCount] = {
    QStringLiteral("ERR_SUCCESS, 成功"),
    QStringLiteral("ERR_UNKNOW, 未知错误"),
    QStringLiteral("ERR_UNINIT_SDK, SDK未初始化"),
    QStringLiteral("ERR_TOKEN_ERROR, Token未授权，不予接收"),
    QStringLiteral("ERR_TOKEN_INVALID, Token已过期"),
    QStringLiteral("ERR_INVALID_PARAM, 参数异常，用于登录参数验证"),
    QStringLiteral("ERR_LOGIN_ROOM_PWD, 房间密码错误"),
    QStringLiteral("ERR_LOGIN_USER_NOTFOUND, 用户未找到"),
    QStringLiteral("ERR_LOGIN_CODE_ERROR, 邀请码错误"),
    QStringLiteral("ERR_LOGIN_CODE_EXPIRES, 邀请码过期"),
    QStringLiteral("ERR_LOGIN_VERIFY_CODE, 会议室号/邀请码校验失败"),
    QStringLiteral("ERR_LOGIN_NICKNAME, 只允许以用户名密码方式登录"),
    QStringLiteral("ERR_LOGIN_USER_EXISTED, 用户已存在"),
    QStringLiteral("ERR_LOGIN_OTHER_DEVICE, 已在其他设备登录使用"),
    QStringLiteral("ERR_LOGIN_ACCOUT_PWD, 账户名或密码错误"),
    QStringLiteral("ERR_LOGIN_CODE_ERR, 验证码错误"),
    QStringLiteral("ERR_LOGIN_PWD_ERR, 密码错误"),
    QStringLiteral("ERR_LOGIN_ACCOUT_LOCK, 账户被锁"),
    QStringLiteral("ERR_LOGIN_ACCOUT_BAN, 账户被禁用"),
    QStringLiteral("ERR_LOGIN_ACCOUT_UNEXIST, 账号不存在"),
    QStringLiteral("ERR_LOGIN_INIT_FAILED, 登录成功，初始化失败"),
    QStringLiteral("ERR_LOGIN_FAILED, 登录失败"),
    QStringLiteral("ERR_LOGIN_PASS_FAILED, 登录Pass失败"),
    QStringLiteral("ERR_LOGIN_XVP_SUCCESS, 登录XVP成功"),
    QStringLiteral("ERR_LOGIN_VERIFY_FAILED, 验证失败"),
    QString(), // 25: no name
    QStringLiteral("ERR_LOGIN_IN_ROOM, 正在会议中，请等待对方结束会议后再试"),
    QStringLiteral("ERR_LOGIN_OTHERSERVICE_FAILED, 登录其它服务失败"),
    QStringLiteral("ERR_ROOM_NOT_FOUND, 房间未找到"),
    QStringLiteral("ERR_ROOM_ACCESS_DENIED, 先等管理员入会或授权"),
    QStringLiteral("ERR_ROOM_FULL, 房间已满"),
    QStringLiteral("ERR_ROOM_LOCKED, 房间已锁定"),
    QStringLiteral("ERR_ROOM_OVERTIME, 房间已过期"),
    QStringLiteral("ERR_ROOM_USER_LOCK, 用户被拉入黑名单"),
    QStringLiteral("ERR_ROOM_DENY_KNOCK, 主持人拒绝用户进入锁定房间的请求"),
    QStringLiteral("ERR_ROOM_NOT_START, 会议未开始"),
    QStringLiteral("ERR_ROOM_ADMIN_PWD_ERR, 管理员密码错误"),
    QStringLiteral("ERR_ROOM_NO_ALLOW_ADMIN, 房间禁止申请管理员"),
    QString(), // 38: no name
    QString(), // 39: no name
    QStringLiteral("ERR_SVR_OVER_FLOW, 服务器已满员"),
    QStringLiteral("ERR_SVR_CONNECT_ERR, 连接服务器失败"),
    QStringLiteral("ERR_SVR_VER_UNSUPPORT, 当前服务器版本不支持使用该版本SDK"),
    QStringLiteral("ERR_SVR_TOKEN_UNSUPPORT, 服务器不支持授权类型"),
    QStringLiteral("ERR_SVR_REQ_TYPE_INVALID, 请求的范围无效"),
    QStringLiteral("ERR_SVR_CONFIG_CENTER, 请求配置中心失败"),
    QStringLiteral("ERR_SVR_REQ_ADDR_ERR, 请求服务器地址失败"),
    QStringLiteral("ERR_SVR_INLINE_ERR, 服务器内部错误"),
    QStringLiteral("ERR_SVR_STOP_RUN, 系统正在维护，暂停服务"),
    QStringLiteral("ERR_SVR_VISIT_OVER, 访问人数过多，暂停服务"),
    QStringLiteral("ERR_SVR_QFE_GET_ERR, 特性参数获取失败"),
    QStringLiteral("ERR_SVR_QFE_EMPTY, 特性参数获取为空"),
    QStringLiteral("ERR_SVR_QFE_TIMEOUR, 特性参数获取超时"),
    QStringLiteral("ERR_SVR_UNSURPPORT_PAAS, 初始化本地组件失败，未支持Paas的服务"),
    QStringLiteral("ERR_SVR_INIT_XVP_FAIL, 初始化本地组件失败，未能加载在线模块"),
    QStringLiteral("ERR_SVR_UNSURPPORT_CASCADE, 当前为级联服务，请选择账号登录"),
    QStringLiteral("ERR_SVR_RES_OVER_FLOW, 服务器可用资源已满"),
    QStringLiteral("ERR_NO_PRIVILEGE, 没有权限"),
    QStringLiteral("ERR_ONLYONE_SCREEN_SHARE, 只允许一个人共享"),
    QStringLiteral("ERR_SESSION_CREATE_FAIL, 创建会话失败"),
    QStringLiteral("ERR_SESSION_CLOSE, 会话关闭"),
    QStringLiteral("ERR_SESSION_INVALID, 无效会话"),
    QStringLiteral("ERR_RECORD_PATHERROR, 录制路径错误"),
    QStringLiteral("ERR_RECORD_COMPONENT_ERROR, 录制创建组件失败"),
    QStringLiteral("ERR_RECORD_START_ERROR, 启动录制失败"),
    QStringLiteral("ERR_RECORD_NO_ENOUGH_STORAGE, 录制磁盘空间不足"),
    QStringLiteral("ERR_RECORD_NO_AUDIO_PLAY_ERROR, 录制无扬声器或扬声器被禁用"),
    QStringLiteral("ERR_RECORD_MAX_FILE_SIZE_ERROR, 录制超过录制文件最大大小"),
    QStringLiteral("ERR_RTSP_WEBCAM_NOT_FOUND, RTSP无效"),
    QStringLiteral("ERR_RTSP_WEBCAM_PWD_INVALID, RTSP需要身份认证"),
    QStringLiteral("ERR_NOT_SUPPORT, 不支持功能"),
    QStringLiteral("ERR_FAIL, 异常错误"),
    QStringLiteral("ERR_RTSP_WEBCAM_IN_USE, RTSP地址已在使用"),
};

QString sdkErrorText(int code)
{
    // Code 30 gives the ERR_ROOM_FULL entry; -1 and 73 both give the empty text.
    return code >= 0 && code < kSdkErrorTextCount ? kSdkErrorTexts[code] : QString();
}

QString sdkFailureText(int code)
{
    // Code 30 becomes "30 (ERR_ROOM_FULL, 房间已满)". A code without an entry keeps its number, as in
    // "25 ()" or "99 ()", so it can still be told from others. The number goes in first and
    // contains no %, so the second arg finds only %2.
    return QStringLiteral("%1 (%2)").arg(code).arg(sdkErrorText(code));
}

void showCritical(QWidget* parent, const QString& text)
{
    qDebug().noquote() << text;
    QMessageBox box(QMessageBox::Critical, qAppName(), text, QMessageBox::NoButton, parent);
    // Texts may carry names and lines of other participants: never read as markup.
    box.setTextFormat(Qt::PlainText);
    // With NoButton in the constructor this is the only button, and it carries this text instead
    // of the standard one.
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    // Has to come before exec, which returns only after the answer. It also leaves an event filter
    // on the box that places it once more after its first paint.
    centreOnParent(&box, parent);
    // Runs a local event loop: timers and posted events are still handled while the box is open,
    // so a caller must expect its state to have changed on return.
    box.exec();
}

void showCriticalLater(QWidget* parent, const QString& text)
{
    qDebug().noquote() << text;
    // On the heap, because the function returns while the box is still open. It is deleted when
    // closed, or with its parent if that goes first.
    auto* box = new QMessageBox(QMessageBox::Critical, qAppName(), text, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Set before show, since a change of modality has no effect on a window that is already
    // visible. The other windows stay usable.
    box->setWindowModality(Qt::NonModal);
    box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    centreOnParent(box, parent);
    box->show();
}
