#include "AddRtspWidget.h"

#include "SdkErrorTexts.h"
#include "SdkManager.h"
#include "ui_AddRtspWidget.h"

AddRtspWidget::AddRtspWidget(QWidget* parent) : QWidget(parent), ui(new Ui::AddRtspWidget)
{
    ui->setupUi(this);
}

AddRtspWidget::~AddRtspWidget() = default;

void AddRtspWidget::on_btn_set_ok_clicked()
{
    // As typed: whether the address will do is the SDK's to say (it answers with an event).
    const QString name = ui->lineEdit_name->text();
    const QString url = ui->lineEdit_url->text();
    if (url.isEmpty()) {
        showCritical(this, QStringLiteral("Param 为空"));
        return;
    }
    SdkManager::instance()->addRtspDevice(name, url);
    close();
}
