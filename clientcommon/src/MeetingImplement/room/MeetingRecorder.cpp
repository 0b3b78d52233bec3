/*
 * Gives the room's callers recording control by forwarding to the audio-video component, with a
 * fixed fallback answer for when there is none. No recording state is held here.
 */
#include "room/MeetingRecorder.h"

#include "CommonUtil/QzCLogUtil.h"
#include "av/AVShareComponent.h"
#include "data/MeetingDataContainer.h"

namespace meetingcore {

// Looked up anew for each operation instead of being stored, so no pointer is held between calls.
// Null means that either the container or the component is missing, and callers must test for it.
AVShareComponent* MeetingRoom::MeetingRecorder::Component() const
{
    MeetingDataContainer* container = GetDataContainer();
    return container ? container->GetAVShareComponent() : nullptr;
}

int MeetingRoom::MeetingRecorder::StartRecord()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingRecorder::StartRecord");
    AVShareComponent* av = Component();
    // Without an audio-video component nothing records either: the same "no recording" answer.
    return av ? av->StartRecord() : AVShareComponent::kNoRecording;
}

void MeetingRoom::MeetingRecorder::StopRecord()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingRecorder::StopRecord");
    if (AVShareComponent* av = Component()) av->StopRecord();
}

void MeetingRoom::MeetingRecorder::PauseRestoreRecord()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingRecorder::PauseRestoreRecord");
    if (AVShareComponent* av = Component()) av->PauseRestoreRecord();
}

int MeetingRoom::MeetingRecorder::GetRecordState()
{
    AVShareComponent* av = Component();
    // A caller cannot tell this 0 from a 0 reported by the component itself.
    return av ? av->GetRecordState() : 0;
}

std::u16string MeetingRoom::MeetingRecorder::GetRecordFile()
{
    AVShareComponent* av = Component();
    // The text is copied into a string, so the caller does not depend on how long the component
    // keeps its pointer valid.
    const char16_t* file = av ? av->GetRecordFile() : nullptr;
    // The component answers a null text while nothing is recorded.
    return file ? std::u16string(file) : std::u16string();
}

int MeetingRoom::MeetingRecorder::GetRecordTime()
{
    AVShareComponent* av = Component();
    return av ? av->GetRecordTime() : 0;
}

void MeetingRoom::MeetingRecorder::SetRecordOption(int option)
{
    if (AVShareComponent* av = Component()) av->SetRecordOption(option);
}

} // namespace meetingcore
