#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: reset
short_description: Reset a Corvane unit
description:
  - Sends the reset request to the unit. Always reports a change.
version_added: "1.0.0"
author: CorvaneTools developers
extends_documentation_fragment:
  - corvane.unit.common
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
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.corvane.unit.plugins.module_utils.corvanectl import COMMON_ARGS, run


def main():
    module = AnsibleModule(argument_spec=dict(COMMON_ARGS), supports_check_mode=True)
    # Check mode reads the unit instead, so a unit address that is refused or
    # a unit that cannot be reached fails the task there too.
    run(module, 'status' if module.check_mode else 'reset')
    module.exit_json(changed=True)


if __name__ == '__main__':
    main()
