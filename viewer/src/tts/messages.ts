// What the read-aloud panel tells the reader when something fails: a Korean sentence in the
// status line, the technical text (a download tool's error, a speech engine's code) in the log,
// where the page's console is forwarded.

import { errorMessage } from '../status';

const INSTALL_FAIL = '음성 설치 실패: ';
const REMOVE_FAIL = '음성 삭제 실패: ';
const SPEECH_ERROR = '읽어주기 오류: ';
const SYNTH_FAIL = '내장 엔진 합성 실패: ';

const NO_NETWORK = '인터넷에 연결할 수 없어 음성을 내려받지 못했습니다.';
const NOT_INSTALLED = '음성을 설치하지 못했습니다. 자세한 내용은 기록에 남겼습니다.';
const NOT_REMOVED = '음성을 지우지 못했습니다. 자세한 내용은 기록에 남겼습니다.';
const NO_LIST = '음성 목록을 불러오지 못했습니다. 자세한 내용은 기록에 남겼습니다.';
const NOT_SYNTHESIZED = '이 문장의 소리를 만들지 못했습니다.';
const NO_SOUND = '소리를 낼 수 없습니다. 소리 장치를 확인해 주세요.';
const NO_VOICE = '이 언어를 읽을 음성이 없습니다.';
const SPEECH_NETWORK = '네트워크 오류로 읽지 못했습니다.';
const NOT_SPOKEN = '이 문장을 읽지 못했습니다.';

/** Failures of a download that come from the network rather than from the voice. */
const NETWORK_TROUBLE =
  /resolve host|could ?n[o']t connect|failed to connect|timed? ?out|network|unreachable|connection|ssl|tls|certificate/i;

/** The speech engine's error codes, as the reader is told them. */
const SPEECH_CODES: Record<string, string> = {
  'synthesis-failed': NOT_SYNTHESIZED,
  'synthesis-unavailable': NO_SOUND,
  'audio-busy': NO_SOUND,
  'audio-hardware': NO_SOUND,
  'language-unavailable': NO_VOICE,
  'voice-unavailable': NO_VOICE,
  network: SPEECH_NETWORK,
};

function logged(what: string, detail: string): void {
  console.warn(`${what}: ${detail}`);
}

/** A voice could not be installed. */
export function installFailText(err: unknown): string {
  const detail = errorMessage(err);
  logged('voice install failed', detail);
  return INSTALL_FAIL + (NETWORK_TROUBLE.test(detail) ? NO_NETWORK : NOT_INSTALLED);
}

/** The list of voices could not be read again. */
export function listFailText(err: unknown): string {
  logged('voice list failed', errorMessage(err));
  return NO_LIST;
}

/** A voice could not be removed. */
export function removeFailText(err: unknown): string {
  logged('voice removal failed', errorMessage(err));
  return REMOVE_FAIL + NOT_REMOVED;
}

/** The system's speech reported an error `code`. */
export function speechErrorText(code: string): string {
  logged('speech error', code);
  return SPEECH_ERROR + (SPEECH_CODES[code] ?? NOT_SPOKEN);
}

/** The built-in engine could not synthesise a sentence. */
export function synthFailText(err: unknown): string {
  logged('built-in engine synthesis failed', errorMessage(err));
  return SYNTH_FAIL + NOT_SYNTHESIZED;
}
