import hashlib, json, os, subprocess, sys
from datetime import datetime

root = sys.argv[1]
decoder = json.JSONDecoder()
problems = []
checked = 0

def members(text):
    """The top-level members of an object as (key, raw value text) in file order."""
    spaces = ' \t\r\n'
    i = 0
    while text[i] in spaces: i += 1
    assert text[i] == '{'
    i += 1
    found = []
    while True:
        while text[i] in spaces: i += 1
        if text[i] == '}':
            return found
        key, i = decoder.raw_decode(text, i)
        while text[i] in spaces: i += 1
        assert text[i] == ':'
        i += 1
        while text[i] in spaces: i += 1
        start = i
        _, i = decoder.raw_decode(text, i)
        found.append((key, text[start:i]))
        while text[i] in spaces: i += 1
        if text[i] == ',':
            i += 1

def check_time(path, value):
    if not isinstance(value, str) or not value.endswith('Z'):
        problems.append(f'{path}: time {value!r} is not UTC text')
        return
    datetime.fromisoformat(value)

for folder, dirs, files in os.walk(root):
    dirs[:] = [d for d in dirs if not d.startswith('.')]
    for name in files:
        if name.startswith('.'):
            continue
        full = os.path.join(folder, name)
        path = os.path.relpath(full, root).replace(os.sep, '/')
        data = open(full, 'rb').read()
        checked += 1
        if path == 'velm.json':
            value = json.loads(data)
            again = json.dumps(value, indent=2, separators=(',', ' : '), sort_keys=True)
            if again.encode() != data:
                problems.append(f'velm.json is not its own pretty form: {data!r} / {again!r}')
            if value.get('format') != 'velmora-sync':
                problems.append('velm.json: format')
            check_time(path, value.get('createdAt'))
        elif path.startswith('items/'):
            text = data.decode('utf-8')
            value = json.loads(text)
            parts = path.split('/')
            if len(parts) != 3 or parts[1] != value.get('kind') or parts[2] != value.get('id') + '.json':
                problems.append(f'{path}: names another item')
            raw = dict(members(text))
            if value.get('deleted') is True:
                expected = 'deleted'
                if 'payload' in raw:
                    problems.append(f'{path}: a deletion with a payload')
            else:
                expected = hashlib.sha256(raw['payload'].encode('utf-8')).hexdigest()
            if value.get('hash') != expected:
                problems.append(f'{path}: hash {value.get("hash")} is not {expected}')
            if value.get('format') != 'velmora-item':
                problems.append(f'{path}: format')
            check_time(path, value.get('writtenAt'))
        elif path.startswith('blobs/'):
            if hashlib.sha256(data).hexdigest() != name:
                problems.append(f'{path}: bytes are not what the name says')
        else:
            problems.append(f'{path}: not part of a repository')

for line in sys.stdin.read().splitlines():
    if not line:
        continue
    path, revision = line.split('\t')
    out = subprocess.run(['sha256sum', os.path.join(root, path)], capture_output=True, check=True)
    if out.stdout.decode().split()[0][:32] != revision:
        problems.append(f'{path}: revision {revision} is not sha256sum')

for problem in problems:
    print(problem)
print(f'checked {checked}')
