/*
 * Holds the built-in client configuration as one XML text and hands out its address. The text is
 * compiled into the program, so a default configuration is at hand without reading any file. Its
 * outer element is root, which IAppConfig::LoadClientConfig must find before it accepts a
 * document.
 */
#include "config/AppConfigParam.h"

namespace meetingcore {

namespace {
// A raw string literal, so quotes, tabs and line breaks stand as typed and need no escapes. The
// text must not contain a closing parenthesis directly followed by a double quote, because that
// pair ends the literal.
const char kDefaultClientConfig[] = R"(
<?xml version="1.0" encoding="UTF-8"?>
<root>
	<GroupName>Talvor</GroupName>
	<ProductName>QzDesktop</ProductName>
	<Version>03.44.03.10</Version>
	<SupportServerVer>4.30.0.0</SupportServerVer>
	<ProductSeries>1</ProductSeries>
	<ProductID>QzK700SDK</ProductID>
	<ClientType>1</ClientType>
	<TerminalType>21</TerminalType>
	<ClientMode>1</ClientMode>
	<DownloadBitrate>1000000</DownloadBitrate>
	<EntranceSrvAppID>8</EntranceSrvAppID>
	<FrontSrvAppID>20</FrontSrvAppID>
	<RoomAppID>11</RoomAppID>
	<MaxFrameRate>30</MaxFrameRate>
	<MaxVideoWidth>1920</MaxVideoWidth>
	<MaxVideoHeight>1080</MaxVideoHeight>
	<MaxVideoBitrate>3000</MaxVideoBitrate>
	<MaxMediaBitrate>3000</MaxMediaBitrate>
	<CameraVerticalMode>0</CameraVerticalMode>
	<OverlayNameOnLocalVideo>0</OverlayNameOnLocalVideo>
	<OverlayNameOnRemoteVideo>1</OverlayNameOnRemoteVideo>
	<ShowUserListTree>1</ShowUserListTree>
	<SupportDualMode>1</SupportDualMode>
	<SupportMultiVideoChannel>1</SupportMultiVideoChannel>
	<SupportScreenDevice>1</SupportScreenDevice>
	<EnableAudio>1</EnableAudio>
	<EnableVideo>1</EnableVideo>
	<EnableWB>1</EnableWB>
	<EnableWEB>0</EnableWEB>
	<EnableVNC>1</EnableVNC>
	<EnableMedia>1</EnableMedia>
	<EnableChat>1</EnableChat>
	<EnableFile>1</EnableFile>
	<EnableVote>1</EnableVote>
	<ClientEdition>1</ClientEdition>
	<LogLevel>2</LogLevel>
	<InitWndMode>1</InitWndMode>
	<InitWndVideoRelayID>0</InitWndVideoRelayID>
	<InitWndDataActive>1</InitWndDataActive>
	<MaxVideoSplitCount>25</MaxVideoSplitCount>
	<AdConfig>https://www.talvor.example/ClientAD/ADConfig.xml</AdConfig>
	<DefaultServerList>
		<Server>entrance1.talvor.example</Server>
		<Server>entrance2.talvor.example</Server>
	</DefaultServerList>
	<AppCustomParam>
		<Param Name="EnableRoomLink" Value="1"/>
		<Param Name="UserDataDirName" Value="vynsdk"/>
		<Param Name="DefaultLocalFeature" Value=""/>
	</AppCustomParam>
</root>
)";
} // namespace

// Each call returns the same static text: it stays valid for the whole run, and the caller must
// neither write to it nor free it.
const char* DefaultClientConfigDocument()
{
    return kDefaultClientConfig;
}

} // namespace meetingcore
