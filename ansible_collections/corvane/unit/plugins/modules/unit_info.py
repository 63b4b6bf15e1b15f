#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: unit_info
short_description: Status and settings of a Corvane unit
description:
  - Reads the unit's status (what its About box shows) and its settings (addresses, SNTP, time zone, clock)
    and returns them as values, in the keys of C(corvanectl --json status) and C(corvanectl --json settings).
    Changes nothing.
version_added: "1.0.0"
author: CorvaneTools developers (@corvane)
extends_documentation_fragment:
  - corvane.unit.common
attributes:
  check_mode:
    support: full
    description: Reading changes nothing, so check mode runs it as usual.
'''

EXAMPLES = r'''
- name: Read the unit
  corvane.unit.unit_info:
    unit: "{{ inventory_hostname }}"
  register: unit

- name: Show its time zone
  ansible.builtin.debug:
    var: unit.settings.time_zone.name
'''

RETURN = r'''
status:
  description: The unit's status, as C(corvanectl --json status) reports it (without C(unit) and C(ok)).
  returned: success
  type: dict
  sample:
    address: 127.0.31.1
    version: "5.2"
    free_storage_bytes: 104857600
    startup_time: "2026-12-13T13:21:53+01:00"
    memory:
      total_bytes: 33554432
      heap_bytes: 1048576
    unmerged_files:
      event: 3
      trend: 0
      waveform: 1
      alarm: 0
settings:
  description: The unit's settings, as C(corvanectl --json settings) reports them (without C(unit) and C(ok)).
  returned: success
  type: dict
  sample:
    addresses:
      ip: 127.0.31.1
      mask: 255.255.255.0
      dns: 127.0.0.53
      gateway: 127.0.31.254
    sntp:
      enabled: true
      server: 127.0.0.53
      last_status: good
    time_zone:
      index: 3
      name: "(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna"
    clock: "2026-12-13T13:22:06+01:00"
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.corvane.unit.plugins.module_utils.corvanectl import COMMON_ARGS, run, unit_data


def main():
    module = AnsibleModule(argument_spec=dict(COMMON_ARGS), supports_check_mode=True)
    status = unit_data(run(module, 'status'))
    settings = unit_data(run(module, 'settings'))
    module.exit_json(changed=False, status=status, settings=settings)


if __name__ == '__main__':
    main()
