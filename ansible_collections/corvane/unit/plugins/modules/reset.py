#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: reset
short_description: Reset a Corvane unit
description:
  - Sends the reset request to the unit and, unless told not to, waits until it answers again and has started anew.
    Always reports a change.
version_added: "1.0.0"
author: CorvaneTools developers (@corvane)
extends_documentation_fragment:
  - corvane.unit.common
options:
  wait:
    description:
      - Wait until the unit is back; fail when it does not come back within I(wait_timeout).
    type: bool
    default: true
  wait_timeout:
    description:
      - Seconds to wait for the unit to come back.
    type: int
    default: 180
attributes:
  check_mode:
    support: full
    description: In check mode the unit is only read (its status) and a change is reported.
'''

EXAMPLES = r'''
- name: Reset the unit
  corvane.unit.reset:
    unit: "{{ inventory_hostname }}"
'''

RETURN = r'''
back:
  description: How long the unit took to come back (seconds) and its version.
  returned: when wait is true and not in check mode
  type: dict
  sample: {seconds: 1.6, version: "2.1"}
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.corvane.unit.plugins.module_utils.corvanectl import COMMON_ARGS, run, wait_args


def main():
    spec = dict(COMMON_ARGS)
    spec.update(wait=dict(type='bool', default=True), wait_timeout=dict(type='int', default=180))
    module = AnsibleModule(argument_spec=spec, supports_check_mode=True)
    extra = {}
    if module.check_mode:
        # Check mode reads the unit instead, so a unit address that is refused
        # or a unit that cannot be reached fails the task there too.
        run(module, 'status')
    else:
        result = run(module, 'reset', *wait_args(module))
        if 'back' in result:
            extra['back'] = result['back']
    module.exit_json(changed=True, **extra)


if __name__ == '__main__':
    main()
