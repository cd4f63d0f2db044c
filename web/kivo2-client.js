// Calls the device hub Kivo2Service from a web page whose origin is in the hub's
// `alloworigins`, or from a program (Node.js 18 or later; on a computer of `allowedclients`
// with the hub's `clienttoken`). Copy this file into the web application; it needs nothing
// else.
//
//   import { exec } from './kivo2-client.js';
//   const { kind, text } = await exec('ping', { port: 'COM3' });
//
// `kind` is one of
//   'answer'   the agent answered; `text` is its answer as it sent it
//   'busy'     another command is in flight; try again shortly
//   'timeout'  no answer within 30 s, or no agent is logged in
//   'error'    the hub could not handle the call; `text` holds its message
//   'refused'  the hub refused the call or could not be reached; `text` says what to check
// and `text` is the answer, or the hub's German status text.

export const DEFAULT_HUB = 'http://127.0.0.1:38921';

const BUSY_TEXT =
  'Es wird derzeit eine andere Aufgabe bearbeitet. Versuchen Sie es bitte erneut.';
// The hub's wait is 30 s; a little more here, so that its own time-out answer arrives first.
const WAIT_MS = 35000;

// The status text of a hub's status body (`{"status":"…"}` and nothing else), or null.
function statusText(body) {
  if (!body.startsWith('{"status":')) return null;
  try {
    const value = JSON.parse(body);
    const keys = Object.keys(value);
    return keys.length === 1 && typeof value.status === 'string' ? value.status : null;
  } catch {
    return null;
  }
}

// What a hub's answer to `command` means: an HTTP status, its content type and its body.
export function classify(command, httpStatus, contentType, body) {
  if (httpStatus !== 200) {
    return { kind: 'refused', text: body || `HTTP-Status ${httpStatus}` };
  }
  const status = statusText(body);
  if (status !== null) {
    if (status === BUSY_TEXT && /^text\/html/i.test(contentType)) {
      return { kind: 'busy', text: status };
    }
    const call = `Der Aufruf (${command}) konnte nicht verarbeitet werden. `;
    if (status === call + '(Timeout)') return { kind: 'timeout', text: status };
    if (status.startsWith(call + 'Fehler: ')) return { kind: 'error', text: status };
  }
  return { kind: 'answer', text: body };
}

// Runs `command` with the further query `fields` on the hub. Options: `hub` (its address,
// DEFAULT_HUB), `token` (the hub's clienttoken, for programs on other computers only; a web
// page needs none) and `signal` (an AbortSignal). Never throws for an outcome of the call.
export async function exec(command, fields = {}, { hub = DEFAULT_HUB, token, signal } = {}) {
  const query = new URLSearchParams({ command });
  for (const [name, value] of Object.entries(fields)) query.append(name, String(value));
  const headers = token ? { Authorization: `Bearer ${token}` } : {};
  const signals = [AbortSignal.timeout(WAIT_MS), ...(signal ? [signal] : [])];
  let response;
  try {
    response = await fetch(`${hub}/exec?${query}`, {
      headers,
      cache: 'no-store',
      signal: AbortSignal.any ? AbortSignal.any(signals) : signals[0],
    });
  } catch (failure) {
    if (failure && failure.name === 'TimeoutError') {
      return { kind: 'timeout', text: `Der Gerätedienst (${hub}) hat nicht geantwortet.` };
    }
    if (failure && failure.name === 'AbortError') throw failure;
    const check = typeof location === 'undefined'
      ? 'steht dieser Computer in allowedclients'
      : `steht der Ursprung dieser Seite (${location.origin}) in alloworigins`;
    return {
      kind: 'refused',
      text: `Der Gerätedienst (${hub}) ist nicht erreichbar oder nimmt den Aufruf nicht an: ` +
        `Läuft Kivo2Service, und ${check} in Kivo2.conf?`,
    };
  }
  const body = await response.text();
  return classify(command, response.status, response.headers.get('Content-Type') || '', body);
}
