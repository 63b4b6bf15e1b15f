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
  - Always reports a change when it uploads.
version_added: "1.0.0"
author: CorvaneTools developers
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
    description: In check mode the package and the unit's free storage are checked and nothing is uploaded.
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
  description: The result of each file, as corvanectl reports it.
  returned: when it uploads
  type: list
  elements: dict
back:
  description: After a reset it waited for, how long the unit took to come back (seconds) and its version.
  returned: when reset and wait are true
  type: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.corvane.unit.plugins.module_utils.corvanectl import COMMON_ARGS, run, wait_args


def main():
    spec = dict(COMMON_ARGS)
    spec.update(path=dict(type='path', required=True), reset=dict(type='bool', default=False),
                wait=dict(type='bool', default=True), wait_timeout=dict(type='int', default=180))
    module = AnsibleModule(argument_spec=spec, supports_check_mode=True)
    path = module.params['path']
    if module.check_mode:
        run(module, 'upgrade', path, '--check')
        module.exit_json(changed=True)
    args = [path]
    if module.params['reset']:
        args += ['--reset'] + wait_args(module)
    result = run(module, 'upgrade', *args)
    extra = {'back': result['back']} if 'back' in result else {}
    module.exit_json(changed=True, files=result.get('files', []), **extra)


if __name__ == '__main__':
    main()
