// The back end's commands and events as the page sees them, written by lf-api-types from the
// command tables and the event table. Do not edit: change the tables and write it again
// (cmake --build --preset dev --target api_types_write).

export interface JamGetCommand {
  kind: 'inline';
  built: true;
  args: Record<never, never>;
  answer: JamStatus | null;
}

export interface NetStatusCommand {
  kind: 'inline';
  built: true;
  args: Record<never, never>;
  answer: PortStatus;
}

export interface SettingsGetCommand {
  kind: 'inline';
  built: true;
  args: Record<never, never>;
  answer: Settings;
}

export interface NetKeyClearCommand {
  kind: 'inline';
  built: true;
  args: Record<never, never>;
  answer: NetworkKeyStatus;
}

export interface NetKeyRevealCommand {
  kind: 'inline';
  built: true;
  args: Record<never, never>;
  answer: string | null;
}

export interface NetKeyGenerateCommand {
  kind: 'inline';
  built: true;
  args: Record<never, never>;
  answer: NetworkKeyStatus;
}

export interface TransportPauseCommand {
  kind: 'inline';
  built: true;
  args: Record<never, never>;
  answer: PlaybackState;
}

export interface MappingConfirmProfileCommand {
  kind: 'inline';
  built: true;
  args: { slot: number };
  answer: ShowSummary;
}

export interface RemoteClientPermissionsCommand {
  kind: 'inline';
  built: true;
  args: { id: string; permissions: RemotePermissions };
  answer: RemoteHostView;
}

export interface LibraryImportBytesCommand {
  kind: 'inline';
  built: true;
  args: Uint8Array | { b64: string };
  answer: ShowEntry;
}

export interface AppExitCommand {
  kind: 'sync';
  built: true;
  args: { mode: string };
  answer: null;
}

export interface AppExitNeedsConfirmationCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: boolean;
}

export interface AppInfoCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: AppInfo;
}

export interface DeviceAddIpCommand {
  kind: 'async';
  built: true;
  args: { ip: string; httpPort: number | null };
  answer: DeviceRow;
}

export interface DeviceIdentifyCommand {
  kind: 'async';
  built: true;
  args: { mac: string };
  answer: null;
}

export interface DeviceRebootCommand {
  kind: 'async';
  built: true;
  args: { mac: string };
  answer: null;
}

export interface DeviceRenameCommand {
  kind: 'async';
  built: true;
  args: { mac: string; name: string };
  answer: null;
}

export interface DeviceSelftestCommand {
  kind: 'async';
  built: true;
  args: { mac: string };
  answer: SelftestResult;
}

export interface DeviceTestCommand {
  kind: 'async';
  built: true;
  args: { mac: string; mode: number };
  answer: null;
}

export interface DevicesFlashCommand {
  kind: 'async';
  built: true;
  args: { macs: string[]; durationMs: number; color: number };
  answer: number;
}

export interface DeviceForgetCommand {
  kind: 'sync';
  built: true;
  args: { mac: string };
  answer: boolean;
}

export interface DevicesListCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: DeviceRow[];
}

export interface NetKeyStatusesCommand {
  kind: 'async';
  built: true;
  args: { macs: string[] | null };
  answer: DeviceKeyStatus[];
}

export interface NetProtectDevicesCommand {
  kind: 'async';
  built: true;
  args: { macs: string[] };
  answer: DeviceKeyResult[];
}

export interface OtaUpdateCommand {
  kind: 'async';
  built: true;
  args: { macs: string[]; imagePath: string | null; force: boolean | null; sigPath: string | null };
  answer: OtaResult[];
}

export interface NetKeySetCommand {
  kind: 'sync';
  built: true;
  args: { hex: string };
  answer: NetworkKeyStatus;
}

export interface NetDeviceKeyClearCommand {
  kind: 'sync';
  built: true;
  args: { mac: string };
  answer: DeviceKeyRow[];
}

export interface NetDeviceKeySetCommand {
  kind: 'sync';
  built: true;
  args: { mac: string; hex: string | null };
  answer: DeviceKeyRow[];
}

export interface NetDeviceKeysCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: DeviceKeyRow[];
}

export interface FirmwareImagesCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: FirmwareImageRow[];
}

export interface ProfileStatusesCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: ProfileStatus[];
}

export interface ShowOpenCommand {
  kind: 'async';
  built: true;
  args: { id: string };
  answer: ShowSummary;
}

export interface LibraryImportUrlCommand {
  kind: 'async';
  built: true;
  args: { url: string };
  answer: ShowEntry;
}

export interface LibraryImportPathCommand {
  kind: 'async';
  built: true;
  args: { path: string };
  answer: ShowEntry;
}

export interface ShowCloseCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: null;
}

export interface ShowSlotLfsbCommand {
  kind: 'sync';
  built: true;
  args: { slot: number };
  answer: Uint8Array;
}

export interface LibraryListCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: ShowEntry[];
}

export interface LibraryRenameCommand {
  kind: 'sync';
  built: true;
  args: { id: string; name: string };
  answer: ShowEntry;
}

export interface LibraryDeleteCommand {
  kind: 'sync';
  built: true;
  args: { id: string };
  answer: null;
}

export interface LibraryBytesCommand {
  kind: 'sync';
  built: true;
  args: { id: string };
  answer: Uint8Array;
}

export interface ShareFileCommand {
  kind: 'sync';
  built: true;
  args: Uint8Array | { b64: string };
  answer: boolean;
}

export interface SettingsSetCommand {
  kind: 'async';
  built: true;
  args: { settings: Settings };
  answer: Settings;
}

export interface NetRestartCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: PortStatus;
}

export interface DiagnosticsCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: unknown;
}

export interface LegacyDevicesCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: LegacyDeviceView[];
}

export interface LegacyUpgradeCommand {
  kind: 'async';
  built: true;
  args: { ip: string };
  answer: null;
}

export interface SessionGetCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: ShowSummary | null;
}

export interface MappingSetCommand {
  kind: 'sync';
  built: true;
  args: { slot: number; mac: string | null };
  answer: ShowSummary;
}

export interface MappingResetCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: ShowSummary;
}

export interface TransportPlayCommand {
  kind: 'sync';
  built: true;
  args: { fromMs: number | null; countdownS: number | null };
  answer: PlaybackState;
}

export interface TransportStopCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: PlaybackState;
}

export interface TransportSeekCommand {
  kind: 'sync';
  built: true;
  args: { ms: number };
  answer: PlaybackState;
}

export interface TransportLoopCommand {
  kind: 'sync';
  built: true;
  args: { startMs: number | null; endMs: number | null };
  answer: PlaybackState;
}

export interface TransportGetCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: PlaybackState;
}

export interface TransportBlackoutCommand {
  kind: 'sync';
  built: true;
  args: { on: boolean };
  answer: PlaybackState;
}

export interface TransportBrightnessCommand {
  kind: 'sync';
  built: true;
  args: { value: number };
  answer: PlaybackState;
}

export interface UiStoreGetCommand {
  kind: 'sync';
  built: true;
  args: { key: string };
  answer: unknown;
}

export interface UiStoreSetCommand {
  kind: 'sync';
  built: true;
  args: { key: string; value: unknown };
  answer: null;
}

export interface SafetyReleaseCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: ControllerStatus;
}

export interface SafetyTakeOverCommand {
  kind: 'sync';
  built: true;
  args: { confirm: boolean };
  answer: ControllerStatus;
}

export interface SafetyOwnershipCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: ControllerStatus;
}

export interface SafetyHealthCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: HealthReport;
}

export interface SafetyDmxSafeNowCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: null;
}

export interface SafetyReattachCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: ShowSummary;
}

export interface SafetyReattachOfferCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: SessionView | null;
}

export interface SafetyReattachDismissCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: null;
}

export interface PreflightRunCommand {
  kind: 'async';
  built: true;
  args: { force: boolean | null; slots: number[] | null };
  answer: SlotUploadResult;
}

export interface SetlistSaveCommand {
  kind: 'sync';
  built: true;
  args: { set: SetList };
  answer: SetList;
}

export interface SetlistsGetCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: SetlistsView;
}

export interface SetlistEndCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: null;
}

export interface SetlistDeleteCommand {
  kind: 'sync';
  built: true;
  args: { id: string };
  answer: null;
}

export interface SetlistSafetyGetCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: SetlistSafety;
}

export interface SetlistSafetySetCommand {
  kind: 'sync';
  built: true;
  args: { safety: SetlistSafety };
  answer: SetlistSafety;
}

export interface RemoteHostGetCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: RemoteHostView;
}

export interface RemotePairingOpenCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: RemoteHostView;
}

export interface RemotePairingCloseCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: RemoteHostView;
}

export interface RemoteClientForgetCommand {
  kind: 'sync';
  built: true;
  args: { id: string };
  answer: RemoteHostView;
}

export interface RemoteGetCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: RemoteClientStatus;
}

export interface RemoteForgetCommand {
  kind: 'sync';
  built: true;
  args: { id: string };
  answer: boolean;
}

export interface RemoteDisconnectCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: RemoteClientStatus;
}

export interface RemotePrimariesCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: PairedPrimaryView[];
}

export interface JamStartCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: JamStatus;
}

export interface JamEndCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: null;
}

export interface JamBankCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: JamBank;
}

export interface JamStatusCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: JamState | null;
}

export interface JamLaunchCommand {
  kind: 'sync';
  built: true;
  args: { lane: string | null; scene: string; quantize: string | null };
  answer: JamLaunchResult;
}

export interface JamStopCommand {
  kind: 'sync';
  built: true;
  args: { lane: string | null; quantize: string | null };
  answer: JamLaunchResult;
}

export interface JamCancelCommand {
  kind: 'sync';
  built: true;
  args: { lane: string | null };
  answer: null;
}

export interface JamRejoinCommand {
  kind: 'sync';
  built: true;
  args: { lane: string };
  answer: null;
}

export interface JamTempoCommand {
  kind: 'sync';
  built: true;
  args: { bpm: number };
  answer: null;
}

export interface JamTempoSourceCommand {
  kind: 'sync';
  built: true;
  args: { source: 'internal' | 'midi_clock' | 'link' };
  answer: null;
}

export interface JamTapCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: number | null;
}

export interface JamNudgeCommand {
  kind: 'sync';
  built: true;
  args: { ms: number };
  answer: null;
}

export interface JamDownbeatCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: null;
}

export interface JamMasterCommand {
  kind: 'sync';
  built: true;
  args: { value: number };
  answer: null;
}

export interface JamDipCommand {
  kind: 'sync';
  built: true;
  args: { ms: number };
  answer: null;
}

export interface JamStrobeCommand {
  kind: 'sync';
  built: true;
  args: { on: boolean };
  answer: null;
}

export interface JamBlackoutCommand {
  kind: 'sync';
  built: true;
  args: { on: boolean };
  answer: null;
}

export interface JamMidiCommand {
  kind: 'sync';
  built: true;
  args: { messages: MidiIn[] };
  answer: number;
}

export interface ShowctlGetCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: GigStatusView;
}

export interface ShowctlDmxArmCommand {
  kind: 'sync';
  built: true;
  args: { on: boolean };
  answer: GigStatusView;
}

export interface ShowctlDmxSafeCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: GigStatusView;
}

export interface VdevGetCommand {
  kind: 'sync';
  built: true;
  args: Record<never, never>;
  answer: VdevStatus | null;
}

export interface VdevRenameCommand {
  kind: 'sync';
  built: true;
  args: { name: string };
  answer: VdevStatus | null;
}

export interface VdevFrameCommand {
  kind: 'sync';
  built: true;
  args: { aheadMs: number | null };
  answer: Uint8Array;
}

export interface SetlistStartCommand {
  kind: 'async';
  built: true;
  args: { id: string; index: number | null };
  answer: SetListRun;
}

export interface SetlistGoCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: PlaybackState;
}

export interface SetlistNextCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: SetListRun;
}

export interface SetlistPrevCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: SetListRun;
}

export interface SetlistJumpCommand {
  kind: 'async';
  built: true;
  args: { index: number };
  answer: SetListRun;
}

export interface SetlistHandoffCommand {
  kind: 'async';
  built: true;
  args: { id: string; index: number | null };
  answer: SetListRun;
}

export interface SetlistPreflightCommand {
  kind: 'async';
  built: true;
  args: { id: string };
  answer: PreflightResult;
}

export interface RemoteHostSetCommand {
  kind: 'async';
  built: true;
  args: { settings: RemoteHostSettings };
  answer: RemoteHostView;
}

export interface RemoteCommandCommand {
  kind: 'async';
  built: true;
  args: { command: RemoteCommand };
  answer: null;
}

export interface RemoteConnectCommand {
  kind: 'async';
  built: true;
  args: { host: string | null; port: number | null; code: string | null; id: string | null };
  answer: RemoteClientStatus;
}

export interface RemoteDiscoverCommand {
  kind: 'async';
  built: true;
  args: { timeoutMs: number | null };
  answer: RemoteHostRow[];
}

export interface ShowctlSetCommand {
  kind: 'async';
  built: true;
  args: { settings: ShowCtlSettings };
  answer: GigStatusView;
}

export interface BleScanCommand {
  kind: 'async';
  built: true;
  args: { timeoutMs: number | null };
  answer: BleScanRow[];
}

export interface BleIdentifyCommand {
  kind: 'async';
  built: true;
  args: { id: string };
  answer: null;
}

export interface BleProvisionCommand {
  kind: 'async';
  built: true;
  args: { args: ProvisionArgs };
  answer: ProvisionResult;
}

export interface DeviceRadioGetCommand {
  kind: 'async';
  built: true;
  args: { mac: string };
  answer: RadioStatusView;
}

export interface DeviceRadioSetCommand {
  kind: 'async';
  built: true;
  args: { mac: string; change: RadioChange; reboot: boolean };
  answer: RadioPutView;
}

export interface ShowboxFindCommand {
  kind: 'async';
  built: true;
  args: { address: string | null };
  answer: ShowboxRow[];
}

export interface ShowboxStatusCommand {
  kind: 'async';
  built: true;
  args: { address: string };
  answer: ShowBoxStatusView;
}

export interface ShowboxCmdCommand {
  kind: 'async';
  built: true;
  args: { address: string; cmd: ShowBoxCmdArgs };
  answer: ShowBoxStatusView;
}

export interface ShowboxSetlistPutCommand {
  kind: 'async';
  built: true;
  args: { address: string; setlist: SetListView };
  answer: ShowBoxStatusView;
}

export interface VdevStartCommand {
  kind: 'async';
  built: true;
  args: { options: VdevStartOptions | null };
  answer: VdevStatus;
}

export interface VdevStopCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: null;
}

export interface DeviceSecurityCommand {
  kind: 'async';
  built: true;
  args: { macs: string[] };
  answer: DeviceSecurityRow[];
}

export interface NetRemoveProtectionCommand {
  kind: 'async';
  built: true;
  args: { macs: string[]; forgetKey: boolean };
  answer: KeyRemovalResult;
}

export interface CheckPermissionsPluginCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: PermissionStatus;
}

export interface RequestPermissionsPluginCommand {
  kind: 'async';
  built: true;
  args: { permissions: string[] | null };
  answer: PermissionStatus;
}

export interface RequestBatteryExemptionPluginCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: boolean;
}

export interface OpenAppSettingsPluginCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: null;
}

export interface OpenSystemSettingsPluginCommand {
  kind: 'async';
  built: true;
  args: { page: string };
  answer: null;
}

export interface SetKeepScreenOnPluginCommand {
  kind: 'async';
  built: true;
  args: { value: boolean };
  answer: null;
}

export interface TakePendingOpenFilesPluginCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: string[];
}

export interface MoveToBackgroundPluginCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: null;
}

export interface OpenStorePagePluginCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: null;
}

export interface HapticPluginCommand {
  kind: 'async';
  built: true;
  args: { kind: string };
  answer: null;
}

export interface PlatformStatusPluginCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: PlatformStatus;
}

export interface RequestReviewPluginCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: ReviewStatus;
}

export interface CheckAppUpdatePluginCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: AppUpdateStatus;
}

export interface SafeAreaInsetsPluginCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: SafeAreaInsets;
}

export interface SharePluginCommand {
  kind: 'async';
  built: true;
  args: { text: string; subject: string | null; email: string | null; title: string | null };
  answer: ShareResult;
}

export interface NotifyStatusPluginCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: NotifyStatus;
}

export interface NotifyRequestPluginCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: NotifyStatus;
}

export interface NotifySchedulePluginCommand {
  kind: 'async';
  built: true;
  args: { reminders: Reminder[] };
  answer: ScheduleResult;
}

export interface NotifyCancelAllPluginCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: ScheduleResult;
}

export interface MidiDevicesPluginCommand {
  kind: 'async';
  built: true;
  args: Record<never, never>;
  answer: MidiStatus;
}

export interface MidiOpenPluginCommand {
  kind: 'async';
  built: true;
  args: { id: number | null };
  answer: MidiStatus;
}

export interface DevicesEvent {
  payload: DeviceRow[];
}

export interface TransportEvent {
  payload: PlaybackState;
}

export interface SessionEvent {
  payload: ShowSummary | null;
}

export interface UploadsEvent {
  payload: UploadProgress[];
}

export interface ProfilesEvent {
  payload: ProfileStatus[];
}

export interface NetEvent {
  payload: PortStatus;
}

export interface LibraryEvent {
  payload: ShowEntry[];
}

export interface LogEvent {
  payload: LogLine;
}

export interface OpenFileEvent {
  payload: string;
}

export interface CloseRequestedEvent {
  payload: null;
}

export interface VdevEvent {
  payload: VdevStatus | null;
}

export interface ShowctlEvent {
  payload: unknown;
}

export interface ChaseEvent {
  payload: unknown;
}

export interface SetlistsEvent {
  payload: unknown;
}

export interface SetrunEvent {
  payload: unknown;
}

export interface SetlistPreflightEvent {
  payload: unknown;
}

export interface RemoteHostEvent {
  payload: unknown;
}

export interface RemoteEvent {
  payload: unknown;
}

export interface JamEvent {
  payload: unknown;
}

export interface HealthEvent {
  payload: unknown;
}

export interface OwnershipEvent {
  payload: unknown;
}

export interface ReattachEvent {
  payload: unknown;
}

export interface JamStatus {
  running: boolean;
  bank: JamBank;
  status: JamState | null;
  tempoSource: 'internal' | 'midi_clock' | 'link';
}

export interface PortStatus {
  localPort: number;
  portConflict: PortConflict | null;
  key: NetworkKeyStatus;
}

export interface Settings {
  language: string;
  interfaceIp: string | null;
  broadcast: boolean;
  mdns: boolean;
  latencyOffsetMs: number;
  keepScreenOn: boolean;
  countdownS: number;
  audioOutput: string | null;
  playAudio: boolean;
  volume: number;
  legacyBridge: boolean;
  uploadConcurrency: number;
  showNetwork: string;
}

export interface NetworkKeyStatus {
  network: string;
  keySet: boolean;
  fingerprint: string | null;
  backend: 'os_keychain' | 'app_data_file' | null;
  preferredBackend: 'os_keychain' | 'app_data_file';
  warning: string | null;
}

export interface PlaybackState {
  state: 'stop' | 'play' | 'pause' | 'live';
  showId: string;
  showTimeMs: number;
  durationMs: number;
  loopStartMs: number | null;
  loopEndMs: number | null;
  blackout: boolean;
  brightness: number;
  epoch: number;
  startsInMs: number;
  clockStalled: boolean;
}

export interface ShowSummary {
  entry: ShowEntry;
  showId: string;
  name: string;
  durationMs: number;
  meta: ShowMeta;
  audio: ShowAudio;
  slots: SlotRow[];
}

export interface RemotePermissions {
  transport: boolean;
  setlist: boolean;
  blackout: boolean;
  brightness: boolean;
}

export interface RemoteHostView {
  settings: RemoteHostSettings;
  status: RemoteServerStatus;
}

export interface ShowEntry {
  id: string;
  name: string;
  fileName: string;
  showId: string;
  durationMs: number;
  deviceCount: number;
  hasAudio: boolean;
  sizeBytes: number;
  importedAt: number;
  lastOpenedAt: number;
  source: string;
}

export interface AppInfo {
  version: string;
  platform: string;
  mobile: boolean;
  dataDir: string;
  nativeBle: boolean;
  firmwareVersion: string;
  firmwareBoards: string[];
  selftestGolden: string;
}

export interface DeviceRow {
  mac: string;
  name: string;
  ip: string;
  httpPort: number;
  online: boolean;
  source: 'hello' | 'mdns' | 'manual';
  fw: string | null;
  fwBuild: string | null;
  hwRev: number | null;
  profileId: string | null;
  pixelCount: number | null;
  state: 'idle' | 'armed' | 'playing' | 'paused' | 'live' | 'ota' | 'error' | null;
  batteryPct: number | null;
  batteryMv: number | null;
  charging: string | null;
  rssi: number | null;
  showId: string | null;
  showBuildId: string | null;
  showTimeMs: number | null;
  syncErrUs: number | null;
  tempC: number | null;
  uptimeS: number | null;
  freeShowBytes: number | null;
  lastSeenMs: number;
  ownerId: string | null;
  freewheel: boolean;
  foreignController: string | null;
  renderMode: string | null;
  staged: boolean;
}

export interface SelftestResult {
  message: string;
  pass: boolean;
}

export interface DeviceKeyStatus {
  mac: string;
  status: 'open' | 'match' | 'mismatch' | 'unprotected' | 'locked' | 'unknown';
  device_key_set: boolean | null;
  controller_key: string | null;
  detail: string | null;
}

export interface DeviceKeyResult {
  mac: string;
  ok: boolean;
  error: string | null;
}

export interface OtaResult {
  mac: string;
  ok: boolean;
  skipped: boolean;
  error: string | null;
  board: string | null;
  signed: boolean;
  signatureRequired: boolean;
}

export interface DeviceKeyRow {
  mac: string;
  kind: string;
  fingerprint: string | null;
}

export interface FirmwareImageRow {
  board: string;
  env: string;
  size: number;
  signed: boolean;
  enforcesSignature: boolean;
}

export interface ProfileStatus {
  mac: string;
  profileId: string;
  state: string;
  error: string | null;
}

export interface LegacyDeviceView {
  ip: string;
  mac: string;
}

export interface ControllerStatus {
  controllerId: string;
  owning: boolean;
  passive: boolean;
  sessionId: string | null;
  takeover: boolean;
  devicesFollowing: number;
  foreign: ControllerSession[];
  priority: number;
  persistent: boolean;
}

export interface HealthReport {
  level: string;
  running: boolean;
  counts: HealthCounts;
  alarms: Alarm[];
  props: PropRow[];
  owner: boolean;
  foreignController: string | null;
  audioStalled: boolean;
  timecodeLost: boolean;
}

export interface SessionView {
  sessionId: string;
  showEntryId: string | null;
  showName: string | null;
  showId: string;
  positionMs: number;
  state: string;
  devices: number;
  freewheeling: number;
}

export interface SlotUploadResult {
  slots: SlotUploadRow[];
  uploaded: number;
  failed: number;
  skipped: number;
  durationMs: number;
}

export interface SetList {
  id: string;
  name: string;
  notes: string;
  items: SetItem[];
  createdAt: number;
  updatedAt: number;
}

export interface SetlistsView {
  sets: SetList[];
  run: SetListRun | null;
  resume: ResumeHint | null;
}

export interface SetlistSafety {
  holdOnFailedPrepare: boolean;
}

export interface RemoteClientStatus {
  status: 'idle' | 'connecting' | 'connected' | 'reconnecting' | 'error';
  primary: RemoteTarget | null;
  state: unknown;
  permissions: RemotePermissions | null;
  error: string | null;
  errorCode: string | null;
  rttMs: number | null;
  stateAtMs: number | null;
}

export interface PairedPrimaryView {
  id: string;
  name: string;
  host: string;
  port: number;
  pairedAt: number;
  lastConnectedAt: number;
}

export interface JamBank {
  source: 'manifest' | 'markers' | 'sections';
  bpm: number;
  beatsPerBar: number;
  quantize: 'none' | 'beat' | 'bar' | '2bars' | '4bars';
  dipMs: number;
  resyncLoops: boolean;
  lanes: JamBankLane[];
  scenes: ManifestScene[];
}

export interface JamState {
  nowUs: number;
  bpm: number;
  beatsPerBar: number;
  beat: number;
  bar: number;
  beatInBar: number;
  master: number;
  blackoutHold: boolean;
  strobeHold: boolean;
  dipMs: number;
  taps: number;
  base: JamLaneStatus;
  lanes: JamLaneStatus[];
}

export interface JamLaunchResult {
  atUs: number;
  inMs: number;
}

export interface MidiIn {
  data: number[];
  ts: number | null;
}

export interface GigStatusView {
  settings: ShowCtlSettings;
  status: ShowCtlStatus;
  chase: ChaseStatusView;
  bundleTimecode: ShowTimecode | null;
  bundleDmx: BundleDmxSummary | null;
}

export interface VdevStatus {
  running: boolean;
  mac: string;
  name: string;
  pixels: number;
  profileId: string;
  ip: string;
  udpPort: number;
  httpPort: number;
  state: string;
  controller: string | null;
  synced: boolean;
  syncErrUs: number;
  show: VdevShowInfo | null;
  showTimeMs: number | null;
  batteryPct: number | null;
  uptimeS: number;
}

export interface SetListRun {
  setId: string;
  name: string;
  notes: string;
  index: number;
  count: number;
  phase: 'loading' | 'preparing' | 'ready' | 'countdown' | 'playing' | 'jamming' | 'finished' | 'error';
  message: string | null;
  countdownMs: number | null;
  prepare: PrepareSummary | null;
  items: SetItemView[];
  jamming: boolean;
}

export interface PreflightResult {
  setId: string;
  ok: boolean;
  items: PreflightItem[];
  totalMs: number;
  maxUploadMs: number;
}

export interface RemoteHostSettings {
  enabled: boolean;
  name: string;
  port: number;
  defaultPermissions: RemotePermissions;
}

export type RemoteCommand =
  | ({ cmd: 'go' } & RemoteCommandGo)
  | ({ cmd: 'stop' } & RemoteCommandStop)
  | ({ cmd: 'pause' } & RemoteCommandPause)
  | ({ cmd: 'next' } & RemoteCommandNext)
  | ({ cmd: 'prev' } & RemoteCommandPrev)
  | ({ cmd: 'blackout' } & RemoteCommandBlackout)
  | ({ cmd: 'brightness' } & RemoteCommandBrightness);

export interface RemoteHostRow {
  id: string;
  name: string;
  host: string;
  port: number;
  keyed: boolean;
  keyFingerprint: string | null;
  paired: boolean;
  online: boolean;
}

export interface ShowCtlSettings {
  timecodeOut: 'bundle' | 'on' | 'off';
  timecodeTarget: string;
  timecodeFps: number | null;
  timecodeOffsetMs: number | null;
  chase: 'bundle' | 'on' | 'off';
  chasePort: number;
  chaseFreewheelMs: number;
  chaseOnLoss: 'continue' | 'stop' | 'pause';
  osc: OscConfig;
  dmx: 'bundle' | 'on' | 'off';
  dmxHost: string | null;
}

export interface BleScanRow {
  id: string;
  name: string;
  rssi: number | null;
  state: number | null;
  capabilities: number | null;
}

export interface ProvisionArgs {
  id: string;
  ssid: string;
  password: string;
  name: string;
}

export interface ProvisionResult {
  ok: boolean;
  url: string | null;
  error: string | null;
  deviceInfo: string[];
}

export interface RadioStatusView {
  supported: boolean;
  mode: 'wifi' | 'espnow' | 'showbox';
  channel: number;
  group: number;
  espnowUp: boolean;
  hub: boolean;
}

export interface RadioChange {
  mode: string | null;
  channel: number | null;
  group: number | null;
}

export interface RadioPutView {
  rebootRequired: boolean;
  rebooted: boolean;
}

export interface ShowboxRow {
  address: string;
  mac: string;
  name: string;
  fw: string;
  source: string;
  keyed: boolean;
  haveKey: boolean;
}

export interface ShowBoxStatusView {
  address: string;
  phase: string;
  index: number;
  count: number;
  cue: string | null;
  showTimeMs: number;
  cueRemainingMs: number;
  recovering: boolean;
  blackout: boolean;
  master: number;
  setlist: SetListView;
  props: ShowBoxPropView[];
  propsOnline: number;
  propsFollowing: number;
  worstSyncErrUs: number;
  espnowUp: boolean;
  channel: number;
  group: number;
}

export interface ShowBoxCmdArgs {
  cmd: string;
  index: number | null;
  on: boolean | null;
  value: number | null;
}

export interface SetListView {
  autoAdvance: boolean;
  leadMs: number;
  entries: CueView[];
}

export interface VdevStartOptions {
  name: string | null;
  pixels: number | null;
}

export interface DeviceSecurityRow {
  mac: string;
  board: string | null;
  signedOta: boolean | null;
  otaPubkey: string | null;
  netKeySet: boolean | null;
  error: string | null;
}

export interface KeyRemovalResult {
  results: DeviceKeyResult[];
  keyForgotten: boolean;
}

export interface PermissionStatus {
  states: Record<string, string>;
}

export interface PlatformStatus {
  platform: string;
  osVersion: string;
  showMode: boolean;
  multicastLock: boolean;
  wifiLock: boolean;
  wakeLock: boolean;
  batteryExempt: boolean;
  keepScreenOn: boolean;
  audioSession: string;
  wifiSsid: string | null;
  wifiBound: boolean;
  dnd: string | null;
  screenLockSecure: boolean | null;
  powerSave: boolean | null;
  phoneBatteryPct: number | null;
  phoneCharging: boolean | null;
  audioRoute: string | null;
  mediaVolumePct: number | null;
}

export interface ReviewStatus {
  available: boolean;
}

export interface AppUpdateStatus {
  supported: boolean;
  available: boolean;
  versionCode?: number | null;
  stalenessDays?: number | null;
  immediateAllowed?: boolean | null;
  flexibleAllowed?: boolean | null;
}

export interface SafeAreaInsets {
  top: number;
  bottom: number;
  left: number;
  right: number;
  keyboard?: number | null;
}

export interface ShareResult {
  shared: boolean;
}

export interface NotifyStatus {
  supported: boolean;
  permission: string;
  enabled: boolean;
  scheduled: number;
}

export interface Reminder {
  id: string;
  atMs: number;
  title: string;
  body: string;
  url: string | null;
}

export interface ScheduleResult {
  scheduled: number;
}

export interface MidiStatus {
  supported: boolean;
  devices: MidiDeviceRow[];
  openId: number | null;
}

export interface UploadProgress {
  mac: string;
  kind: string;
  state: string;
  sent: number;
  total: number;
  attempt: number;
  error: string | null;
}

export interface LogLine {
  level: string;
  message: string;
}

export interface PortConflict {
  port: number;
  message: string;
  ownerName: string | null;
  ownerPid: number | null;
  fallbackPort: number;
}

export interface ShowMeta {
  markers: Marker[];
  bpm: number | null;
  beatsPerBar: number | null;
  tempoOffsetMs: number | null;
  audioOffsetMs: number;
  audioGainDb: number;
  slotExtra: SlotExtra[];
  createdWith: string | null;
  timecode: ShowTimecode | null;
}

export interface ShowAudio {
  hasAudio: boolean;
  silent: boolean;
  device: string | null;
  sampleRate: number | null;
  channels: number | null;
  outputLatencyMs: number;
  offsetMs: number;
  error: string | null;
}

export interface SlotRow {
  slot: number;
  name: string;
  deviceId: string;
  profileId: string;
  pixelCount: number;
  buildId: string;
  sha256: string;
  sizeBytes: number;
  hand: string | null;
  performer: string | null;
  assignedMac: string | null;
  mac: string | null;
  reason: 'manual' | 'assignedMac' | 'previous' | 'name' | 'profile' | 'pixelCount' | 'unassigned';
  loaded: boolean;
  verify: SlotVerify | null;
}

export interface RemoteServerStatus {
  running: boolean;
  port: number | null;
  serverId: string;
  name: string;
  keyed: boolean;
  pairing: PairingCode | null;
  clients: RemoteClientRow[];
  error: string | null;
  addresses: string[];
}

export interface ControllerSession {
  controllerId: string;
  sessionId: string;
  devices: string[];
  running: boolean;
  showId: number;
}

export interface HealthCounts {
  total: number;
  playing: number;
  dark: number;
  unsynced: number;
  wrongShow: number;
  lowBattery: number;
  offline: number;
  freewheeling: number;
  takenOver: number;
}

export interface Alarm {
  kind: string;
  severity: string;
  slot: number | null;
  mac: string | null;
  name: string | null;
  code: string;
  params: unknown;
  message: string;
}

export interface PropRow {
  slot: number;
  mac: string | null;
  name: string;
  state: string;
  batteryPct: number | null;
  syncErrUs: number | null;
  freewheelS: number | null;
}

export interface SlotUploadRow {
  slot: number;
  mac: string | null;
  profile: string | null;
  uploaded: boolean;
  ok: boolean;
  error: string | null;
}

export interface SetItem {
  id: string;
  showId: string;
  kind: 'show' | 'jam';
  notes: string;
  brightness: number | null;
  latencyAdjustMs: number;
  after: 'go' | 'auto';
  gapMs: number;
}

export interface ResumeHint {
  setId: string;
  index: number;
}

export interface RemoteTarget {
  id: string;
  name: string;
  host: string;
  port: number;
}

export interface JamBankLane {
  id: string;
  name: string;
  color: string;
  slots: number[];
  macs: string[];
}

export interface ManifestScene {
  id: string;
  name: string;
  color: string;
  startMs: number;
  endMs: number;
  bars: number;
  follow: 'none' | 'next' | 'previous' | 'first' | 'random' | 'stop';
  followAfter: number;
  lanes: string[];
  energy: number | null;
}

export interface JamLaneStatus {
  lane: string | null;
  state: 'follow' | 'stopped' | 'playing';
  scene: string | null;
  effectiveScene: string | null;
  progress: number;
  loops: number;
  next: JamSceneChange | null;
}

export interface ShowCtlStatus {
  timecode: TimecodeOutStatus;
  timecodeRunning: boolean;
  timecodeNow: string | null;
  dmxAvailable: boolean;
  dmxRunning: boolean;
  dmxArmed: boolean;
  dmxSafeLatched: boolean;
  dmxChannels: number;
  dmxOutput: DmxOutputCfg | null;
  dmxError: string | null;
  osc: OscConfig;
  oscRunning: boolean;
  oscPort: number | null;
  oscSubscribers: string[];
  oscError: string | null;
}

export interface ChaseStatusView {
  active: boolean;
  clockInstalled: boolean;
  status: FollowerStatus | null;
  error: string | null;
  lastEvent: FollowerEvent | null;
  timecodeLost: boolean;
}

export interface ShowTimecode {
  artnetOut: boolean;
  fps: number;
  startOffsetMs: number;
  chase: string;
}

export interface BundleDmxSummary {
  enabled: boolean;
  armed: boolean;
  fixtures: number;
  tracks: number;
  kind: string;
  host: string;
  universe: number;
}

export interface VdevShowInfo {
  showId: string;
  buildId: string;
  durationMs: number;
}

export interface PrepareSummary {
  uploaded: number;
  failed: number;
  skipped: number;
  durationMs: number;
  errors: string[];
}

export interface SetItemView {
  id: string;
  showId: string;
  kind: 'show' | 'jam';
  name: string;
  durationMs: number;
  missing: boolean;
  notes: string;
  brightness: number | null;
  latencyAdjustMs: number;
  after: 'go' | 'auto';
  gapMs: number;
  status: string;
}

export interface PreflightItem {
  index: number;
  itemId: string;
  name: string;
  ok: boolean;
  missing: boolean;
  slots: number;
  unassigned: number;
  uploaded: number;
  failed: number;
  skipped: number;
  durationMs: number;
  errors: string[];
}

export interface RemoteCommandGo {}

export interface RemoteCommandStop {}

export interface RemoteCommandPause {}

export interface RemoteCommandNext {}

export interface RemoteCommandPrev {}

export interface RemoteCommandBlackout {
  on: boolean;
}

export interface RemoteCommandBrightness {
  value: number;
}

export interface OscConfig {
  enabled: boolean;
  port: number;
  feedback: string[];
}

export interface ShowBoxPropView {
  mac: string;
  name: string;
  renderMode: string;
  following: boolean;
  online: boolean;
  showId: string;
  showTimeMs: number;
  syncErrUs: number | null;
  batteryPct: number | null;
  batteryMv: number | null;
  ageMs: number;
}

export interface CueView {
  showId: string;
  startMs: number;
  durationMs: number;
  loop: boolean;
  gapMs: number;
  name: string;
}

export interface MidiDeviceRow {
  id: number;
  name: string;
  manufacturer: string;
  product: string;
  outputs: number;
  transport: string;
}

export interface Marker {
  id?: string | null;
  tMs: number;
  endMs: number | null;
  label: string;
  color: string;
}

export interface SlotExtra {
  slot: number;
  hand: string | null;
  performer: string | null;
}

export interface SlotVerify {
  mac: string;
  status: 'missing' | 'mismatch' | 'ok' | 'error';
  deviceSha256: string | null;
  message: string | null;
}

export interface PairingCode {
  code: string;
  expiresInMs: number;
  failures: number;
}

export interface RemoteClientRow {
  id: string;
  name: string;
  permissions: RemotePermissions;
  pairedAt: number;
  lastSeenAt: number;
  connected: boolean;
  addr: string | null;
}

export interface JamSceneChange {
  scene: string | null;
  atUs: number;
  inMs: number;
  follow: boolean;
}

export interface TimecodeOutStatus {
  enabled: boolean;
  target: string;
  fps: number;
  startOffsetMs: number;
}

export interface DmxOutputCfg {
  kind: string;
  host: string;
  universe: number;
  priority: number | null;
  multicast: boolean | null;
}

export interface FollowerStatus {
  state: 'idle' | 'locking' | 'locked' | 'freewheel' | 'lost';
  positionUs: number | null;
  lastTimecode: string | null;
  fps: number | null;
  packets: number;
  jumps: number;
  source: string | null;
  localPort: number;
}

export type FollowerEvent =
  | ({ kind: 'locked' } & FollowerEventLocked)
  | ({ kind: 'jump' } & FollowerEventJump)
  | ({ kind: 'freewheel' } & FollowerEventFreewheel)
  | ({ kind: 'resumed' } & FollowerEventResumed)
  | ({ kind: 'lost' } & FollowerEventLost);

export interface FollowerEventLocked {
  posUs: number;
}

export interface FollowerEventJump {
  fromUs: number;
  toUs: number;
}

export interface FollowerEventFreewheel {
  posUs: number;
}

export interface FollowerEventResumed {
  posUs: number;
}

export interface FollowerEventLost {
  posUs: number;
}

export interface Commands {
  jam_get: JamGetCommand;
  net_status: NetStatusCommand;
  settings_get: SettingsGetCommand;
  net_key_clear: NetKeyClearCommand;
  net_key_reveal: NetKeyRevealCommand;
  net_key_generate: NetKeyGenerateCommand;
  transport_pause: TransportPauseCommand;
  mapping_confirm_profile: MappingConfirmProfileCommand;
  remote_client_permissions: RemoteClientPermissionsCommand;
  library_import_bytes: LibraryImportBytesCommand;
  app_exit: AppExitCommand;
  app_exit_needs_confirmation: AppExitNeedsConfirmationCommand;
  app_info: AppInfoCommand;
  device_add_ip: DeviceAddIpCommand;
  device_identify: DeviceIdentifyCommand;
  device_reboot: DeviceRebootCommand;
  device_rename: DeviceRenameCommand;
  device_selftest: DeviceSelftestCommand;
  device_test: DeviceTestCommand;
  devices_flash: DevicesFlashCommand;
  device_forget: DeviceForgetCommand;
  devices_list: DevicesListCommand;
  net_key_statuses: NetKeyStatusesCommand;
  net_protect_devices: NetProtectDevicesCommand;
  ota_update: OtaUpdateCommand;
  net_key_set: NetKeySetCommand;
  net_device_key_clear: NetDeviceKeyClearCommand;
  net_device_key_set: NetDeviceKeySetCommand;
  net_device_keys: NetDeviceKeysCommand;
  firmware_images: FirmwareImagesCommand;
  profile_statuses: ProfileStatusesCommand;
  show_open: ShowOpenCommand;
  library_import_url: LibraryImportUrlCommand;
  library_import_path: LibraryImportPathCommand;
  show_close: ShowCloseCommand;
  show_slot_lfsb: ShowSlotLfsbCommand;
  library_list: LibraryListCommand;
  library_rename: LibraryRenameCommand;
  library_delete: LibraryDeleteCommand;
  library_bytes: LibraryBytesCommand;
  share_file: ShareFileCommand;
  settings_set: SettingsSetCommand;
  net_restart: NetRestartCommand;
  diagnostics: DiagnosticsCommand;
  legacy_devices: LegacyDevicesCommand;
  legacy_upgrade: LegacyUpgradeCommand;
  session_get: SessionGetCommand;
  mapping_set: MappingSetCommand;
  mapping_reset: MappingResetCommand;
  transport_play: TransportPlayCommand;
  transport_stop: TransportStopCommand;
  transport_seek: TransportSeekCommand;
  transport_loop: TransportLoopCommand;
  transport_get: TransportGetCommand;
  transport_blackout: TransportBlackoutCommand;
  transport_brightness: TransportBrightnessCommand;
  ui_store_get: UiStoreGetCommand;
  ui_store_set: UiStoreSetCommand;
  safety_release: SafetyReleaseCommand;
  safety_take_over: SafetyTakeOverCommand;
  safety_ownership: SafetyOwnershipCommand;
  safety_health: SafetyHealthCommand;
  safety_dmx_safe_now: SafetyDmxSafeNowCommand;
  safety_reattach: SafetyReattachCommand;
  safety_reattach_offer: SafetyReattachOfferCommand;
  safety_reattach_dismiss: SafetyReattachDismissCommand;
  preflight_run: PreflightRunCommand;
  setlist_save: SetlistSaveCommand;
  setlists_get: SetlistsGetCommand;
  setlist_end: SetlistEndCommand;
  setlist_delete: SetlistDeleteCommand;
  setlist_safety_get: SetlistSafetyGetCommand;
  setlist_safety_set: SetlistSafetySetCommand;
  remote_host_get: RemoteHostGetCommand;
  remote_pairing_open: RemotePairingOpenCommand;
  remote_pairing_close: RemotePairingCloseCommand;
  remote_client_forget: RemoteClientForgetCommand;
  remote_get: RemoteGetCommand;
  remote_forget: RemoteForgetCommand;
  remote_disconnect: RemoteDisconnectCommand;
  remote_primaries: RemotePrimariesCommand;
  jam_start: JamStartCommand;
  jam_end: JamEndCommand;
  jam_bank: JamBankCommand;
  jam_status: JamStatusCommand;
  jam_launch: JamLaunchCommand;
  jam_stop: JamStopCommand;
  jam_cancel: JamCancelCommand;
  jam_rejoin: JamRejoinCommand;
  jam_tempo: JamTempoCommand;
  jam_tempo_source: JamTempoSourceCommand;
  jam_tap: JamTapCommand;
  jam_nudge: JamNudgeCommand;
  jam_downbeat: JamDownbeatCommand;
  jam_master: JamMasterCommand;
  jam_dip: JamDipCommand;
  jam_strobe: JamStrobeCommand;
  jam_blackout: JamBlackoutCommand;
  jam_midi: JamMidiCommand;
  showctl_get: ShowctlGetCommand;
  showctl_dmx_arm: ShowctlDmxArmCommand;
  showctl_dmx_safe: ShowctlDmxSafeCommand;
  vdev_get: VdevGetCommand;
  vdev_rename: VdevRenameCommand;
  vdev_frame: VdevFrameCommand;
  setlist_start: SetlistStartCommand;
  setlist_go: SetlistGoCommand;
  setlist_next: SetlistNextCommand;
  setlist_prev: SetlistPrevCommand;
  setlist_jump: SetlistJumpCommand;
  setlist_handoff: SetlistHandoffCommand;
  setlist_preflight: SetlistPreflightCommand;
  remote_host_set: RemoteHostSetCommand;
  remote_command: RemoteCommandCommand;
  remote_connect: RemoteConnectCommand;
  remote_discover: RemoteDiscoverCommand;
  showctl_set: ShowctlSetCommand;
  ble_scan: BleScanCommand;
  ble_identify: BleIdentifyCommand;
  ble_provision: BleProvisionCommand;
  device_radio_get: DeviceRadioGetCommand;
  device_radio_set: DeviceRadioSetCommand;
  showbox_find: ShowboxFindCommand;
  showbox_status: ShowboxStatusCommand;
  showbox_cmd: ShowboxCmdCommand;
  showbox_setlist_put: ShowboxSetlistPutCommand;
  vdev_start: VdevStartCommand;
  vdev_stop: VdevStopCommand;
  device_security: DeviceSecurityCommand;
  net_remove_protection: NetRemoveProtectionCommand;
  'plugin:lf-mobile|check_permissions': CheckPermissionsPluginCommand;
  'plugin:lf-mobile|request_permissions': RequestPermissionsPluginCommand;
  'plugin:lf-mobile|request_battery_exemption': RequestBatteryExemptionPluginCommand;
  'plugin:lf-mobile|open_app_settings': OpenAppSettingsPluginCommand;
  'plugin:lf-mobile|open_system_settings': OpenSystemSettingsPluginCommand;
  'plugin:lf-mobile|set_keep_screen_on': SetKeepScreenOnPluginCommand;
  'plugin:lf-mobile|take_pending_open_files': TakePendingOpenFilesPluginCommand;
  'plugin:lf-mobile|move_to_background': MoveToBackgroundPluginCommand;
  'plugin:lf-mobile|open_store_page': OpenStorePagePluginCommand;
  'plugin:lf-mobile|haptic': HapticPluginCommand;
  'plugin:lf-mobile|platform_status': PlatformStatusPluginCommand;
  'plugin:lf-mobile|request_review': RequestReviewPluginCommand;
  'plugin:lf-mobile|check_app_update': CheckAppUpdatePluginCommand;
  'plugin:lf-mobile|safe_area_insets': SafeAreaInsetsPluginCommand;
  'plugin:lf-mobile|share': SharePluginCommand;
  'plugin:lf-mobile|notify_status': NotifyStatusPluginCommand;
  'plugin:lf-mobile|notify_request': NotifyRequestPluginCommand;
  'plugin:lf-mobile|notify_schedule': NotifySchedulePluginCommand;
  'plugin:lf-mobile|notify_cancel_all': NotifyCancelAllPluginCommand;
  'plugin:lf-mobile|midi_devices': MidiDevicesPluginCommand;
  'plugin:lf-mobile|midi_open': MidiOpenPluginCommand;
}

export interface Events {
  'lf://devices': DevicesEvent;
  'lf://transport': TransportEvent;
  'lf://session': SessionEvent;
  'lf://uploads': UploadsEvent;
  'lf://profiles': ProfilesEvent;
  'lf://net': NetEvent;
  'lf://library': LibraryEvent;
  'lf://log': LogEvent;
  'lf-mobile://open-file': OpenFileEvent;
  'lf://close-requested': CloseRequestedEvent;
  'lf://vdev': VdevEvent;
  'lf://showctl': ShowctlEvent;
  'lf://chase': ChaseEvent;
  'lf://setlists': SetlistsEvent;
  'lf://setrun': SetrunEvent;
  'lf://setlist-preflight': SetlistPreflightEvent;
  'lf://remote-host': RemoteHostEvent;
  'lf://remote': RemoteEvent;
  'lf://jam': JamEvent;
  'lf://health': HealthEvent;
  'lf://ownership': OwnershipEvent;
  'lf://reattach': ReattachEvent;
}
