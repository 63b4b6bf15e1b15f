#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: firmware
short_description: Upgrade the firmware of a Corvane unit
description:
  - Uploads a firmware file or the files of a package list to the unit over FTP, with the same checks as the
    window (package confined to its folder, regular files only, free storage on the unit).
  - The upgrade succeeds only when every file was stored whole; where the unit's FTP server can rename, the files
    go up under temporary names and are renamed into place only then, so a failed upgrade leaves the old files as
    they were. A failed upgrade fails the task and never resets the unit.
  - Idempotent. It first compares each file of the package with the unit's file of the same name (C(corvanectl
    upgrade --compare) - the size, then the content read back over FTP where the unit lets it be read) and uploads
    nothing, and does not reset, when they are all equal.
version_added: "1.0.0"
author: CorvaneTools developers (@corvane)
extends_documentation_fragment:
  - corvane.unit.common
options:
  path:
    description:
      - A firmware file, or a package list naming the files to upload.
    type: path
    required: true
  reset:
    description:
      - Reset the unit after a successful upgrade.
    type: bool
    default: false
  wait:
    description:
      - After the reset, wait until the unit answers again and has started anew; fail when it does not within
        I(wait_timeout).
    type: bool
    default: true
  wait_timeout:
    description:
      - Seconds to wait for the unit to come back after the reset.
    type: int
    default: 180
attributes:
  check_mode:
    support: full
    description:
      - In check mode the package is compared with the unit's files; when they differ, the package and the unit's
        free storage are checked as for an upload. Nothing is uploaded.
  diff_mode:
    support: none
'''

EXAMPLES = r'''
- name: Upgrade and restart the unit
  corvane.unit.firmware:
    unit: "{{ inventory_hostname }}"
    path: /srv/firmware/corvane.cvi
    reset: true
'''

RETURN = r'''
files:
  description:
    - What it did with each file of the package, in the package's order.
    - C(action) is C(unchanged) (the unit has it already), C(uploaded), C(would upload) (check mode) or C(failed).
    - C(compared) tells how the unit's file was compared - C(content) (read back), C(size) (the unit does not let
      files be read, or the sizes differ) or C(no-size) (the unit has no such file or would not say).
  returned: success
  type: list
  elements: dict
  sample:
    - {name: kestrel.bin, action: uploaded, compared: size, local_bytes: 60000, unit_bytes: 11}
    - {name: small.bin, action: unchanged, compared: content, local_bytes: 1000, unit_bytes: 1000}
back:
  description: After a reset it waited for, how long the unit took to come back (seconds) and its version.
  returned: when it uploaded, with reset and wait true
  type: dict
  sample: {seconds: 1.6, version: "2.1"}
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.corvane.unit.plugins.module_utils.corvanectl import COMMON_ARGS, run, wait_args


def main():
    spec = dict(COMMON_ARGS)
    spec.update(path=dict(type='path', required=True), reset=dict(type='bool', default=False),
                wait=dict(type='bool', default=True), wait_timeout=dict(type='int', default=180))
    module = AnsibleModule(argument_spec=spec, supports_check_mode=True)
    path = module.params['path']
    compared = run(module, 'upgrade', path, '--compare')
    files = [dict(f) for f in compared.get('files') or []]
    if compared.get('same') is True and files:
        for f in files:
            f['action'] = 'unchanged'
        module.exit_json(changed=False, files=files)
    if module.check_mode:
        # The checks an upload would make first: a package the unit cannot
        # take fails here as in a real run.
        run(module, 'upgrade', path, '--check')
        for f in files:
            f['action'] = 'unchanged' if f.get('same') else 'would upload'
        module.exit_json(changed=True, files=files)
    args = [path]
    if module.params['reset']:
        args += ['--reset'] + wait_args(module)
    result = run(module, 'upgrade', *args)
    stored = dict((f.get('name'), f.get('stored')) for f in result.get('files') or [])
    for f in files:
        f['action'] = 'uploaded' if stored.get(f.get('name')) else 'failed'
    extra = {'back': result['back']} if 'back' in result else {}
    module.exit_json(changed=True, files=files, **extra)


if __name__ == '__main__':
    main()
