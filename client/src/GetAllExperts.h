// The expert-list request of a room to the business web service.
#pragma once

#include "ExpertInfo.h"

#include <QString>
#include <QVector>

// Posts to "<address>?roomid=<room>" and appends the listed experts in reply order; false when
// the reply cannot be used (the list is then left as it was), true otherwise, also for none.
bool GetAllExperts(const QString& serviceAddress, int roomId, QVector<ExpertInfo>& experts);
