// Calls to this gateway's JSON endpoints, with every failure turned into a GatewayError whose
// message a person can act on.

// code: the error code of the gateway's JSON answer, when there is one.
export class GatewayError extends Error {
  constructor(message, code) {
    super(message);
    this.code = code;
  }
}

async function answer(url, init) {
  let response;
  try {
    response = await fetch(url, init);
  } catch (e) {
    throw new GatewayError('The gateway cannot be reached. Check that mirta-gateway is still running, ' +
                           'then try again.');
  }
  let body = null;
  try {
    body = await response.json();
  } catch (e) {
    body = null;
  }
  if (!response.ok) {
    const message = body && body.error && body.error.message;
    throw new GatewayError(message || `The gateway answered with HTTP status ${response.status}. ` +
                                      'Its log may say more.', body && body.error && body.error.code);
  }
  if (body === null) throw new GatewayError('The gateway sent an answer that could not be read.');
  return body;
}

export function fetchJson(url, signal) {
  return answer(url, { headers: { Accept: 'application/json' }, signal });
}

// Sends document as the GeoJSON body of a POST.
export function postJson(url, document, signal) {
  return answer(url, { method: 'POST', body: JSON.stringify(document), signal,
                       headers: { Accept: 'application/json', 'Content-Type': 'application/geo+json' } });
}
