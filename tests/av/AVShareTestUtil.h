// The meeting's AV share component with the application's audio devices given by the test: the
// local AV device of this build holds none for it to copy.
#pragma once

#include "av/AVShareComponent.h"

namespace avtest {

class TestAVShare : public meetingcore::AVShareComponent {
public:
    explicit TestAVShare(meetingcore::LocalAudioDevice* audio) : m_audio(audio) {}

protected:
    meetingcore::LocalAudioDevice* AppLocalAudio() override { return m_audio; }

private:
    meetingcore::LocalAudioDevice* m_audio;
};

} // namespace avtest
