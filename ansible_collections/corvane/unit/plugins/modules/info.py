#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: info
short_description: Status and settings of a Corvane unit
description:
  - Reads the unit's status (what its About box shows) and its settings (addresses, SNTP, time zone, clock)
    and returns them as facts. Changes nothing.
version_added: "1.0.0"
author: CorvaneTools developers
extends_documentation_fragment:
  - corvane.unit.common
attributes:
  check_mode:
    support: full
    description: Reading changes nothing, so check mode runs it as usual.
'''

EXAMPLES = r'''
- name: Read the unit
  corvane.unit.info:
    unit: "{{ inventory_hostname }}"
- name: Show its time zone
  ansible.builtin.debug:
    var: corvane_settings.time_zone
'''

RETURN = r'''
ansible_facts:
  description: The unit's status and settings.
  returned: success
  type: dict
  contains:
    corvane_status:
      description: The status object of C(corvanectl --json status).
      type: dict
    corvane_settings:
      description: The settings object of C(corvanectl --json settings).
      type: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.corvane.unit.plugins.module_utils.corvanectl import COMMON_ARGS, run


def main():
    module = AnsibleModule(argument_spec=dict(COMMON_ARGS), supports_check_mode=True)
    status = run(module, 'status')
    settings = run(module, 'settings')
    module.exit_json(changed=False, ansible_facts=dict(corvane_status=status, corvane_settings=settings))


if __name__ == '__main__':
    main()
