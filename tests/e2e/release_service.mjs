// A release service on 127.0.0.1 for the update tests in the window: a self-signed certificate and an
// Ed25519 key made here, a signed manifest, and the archive served slowly enough to watch progress.
import { execFileSync } from 'node:child_process';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { mkdtempSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function startReleaseService({ bytesPerSecond = 1 << 20 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'tarvel-release-'));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-sha256', '-days', '1', '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem')], { stdio: 'ignore' });
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const files = new Map();
  const requests = [];
  const server = createServer({ key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) }, (req, res) => {
    requests.push(req.url);
    const body = files.get(req.url);
    if (!body) {
      res.writeHead(404, { 'Content-Length': 0 }).end();
      return;
    }
    const start = Number(/^bytes=(\d+)-$/.exec(req.headers.range ?? '')?.[1] ?? 0);
    const rest = body.subarray(start);
    res.writeHead(start ? 206 : 200, {
      'Content-Length': rest.length,
      ...(start ? { 'Content-Range': `bytes ${start}-${body.length - 1}/${body.length}` } : {}),
    });
    const chunk = Math.max(1, Math.floor(bytesPerSecond / 20));
    let at = 0;
    const timer = setInterval(() => {
      if (at >= rest.length || res.destroyed) {
        clearInterval(timer);
        res.end();
        return;
      }
      res.write(rest.subarray(at, at + chunk));
      at += chunk;
    }, 50);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const base = `https://127.0.0.1:${server.address().port}`;
  return {
    caFile: join(dir, 'cert.pem'),
    publicKey: publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('base64'),
    manifestUrl: `${base}/latest.json`,
    /** The path of every request so far, in order. */
    requests,
    /** Publishes `version` with `archive` (a Buffer) under its release name, and a signed manifest. */
    publish(version, archive, { arch = 'x86_64', notes = '', date = '2026-12-24' } = {}) {
      const name = `/ssh-tarvel-${version}-linux-${arch}.tar.gz`;
      files.set(name, archive);
      const manifest = Buffer.from(JSON.stringify({
        version, releaseDate: date, releaseNotes: notes,
        files: [{ url: base + name, size: archive.length, sha256: createHash('sha256').update(archive).digest('hex') }],
      }, null, 2));
      files.set('/latest.json', manifest);
      files.set('/latest.json.sig', Buffer.from(sign(null, manifest, privateKey).toString('base64')));
    },
    /** Writes the data folder's settings that point the program at this service. */
    configure(dataFolder) {
      mkdirSync(dataFolder, { recursive: true });
      writeFileSync(join(dataFolder, 'backend-config.json'),
        JSON.stringify({ updateUrl: `${base}/latest.json`, updatePublicKey: this.publicKey, caFile: this.caFile }));
    },
    close: () => new Promise((ok) => { server.closeAllConnections(); server.close(ok); }),
  };
}
