// The dialog that adds a network camera by its RTSP address; the SDK answers later with the
// event ADD_RTSP_EVENT, which the meeting window handles.
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class AddRtspWidget;
}

class AddRtspWidget : public QWidget {
    Q_OBJECT
public:
    explicit AddRtspWidget(QWidget* parent = nullptr);
    ~AddRtspWidget() override;

private slots:
    void on_btn_set_ok_clicked();

private:
    std::unique_ptr<Ui::AddRtspWidget> ui;
};
