#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: settings
short_description: Set the addresses, SNTP, time zone and clock of a Corvane unit
description:
  - Reads the unit's settings first and sends only the values that differ, with the window's validation and in
    its fixed order. Values not given are left as they are.
  - C(clock=now) always sets the clock, so it always reports a change.
version_added: "1.0.0"
author: CorvaneTools developers
extends_documentation_fragment:
  - corvane.unit.common
options:
  ip:
    description: The unit's IPv4 address. Changing it moves the unit; later tasks must use the new address.
    type: str
  mask:
    description: Subnet mask.
    type: str
  dns:
    description: DNS server address.
    type: str
  gateway:
    description: Gateway address.
    type: str
  sntp_enabled:
    description: Whether the unit sets its clock from an SNTP server.
    type: bool
  sntp_server:
    description: The SNTP server's IPv4 address.
    type: str
  timezone:
    description:
      - The time zone, as the index of the tool's time-zone list or a unique part of a zone's display name.
    type: str
  clock:
    description: C(now) sets the unit's clock to this machine's time.
    type: str
    choices: [now]
attributes:
  check_mode:
    support: full
    description: In check mode the unit is read and the values are checked against it; nothing is sent.
  diff_mode:
    support: full
    description: Shows the values before and after for what would change.
'''

EXAMPLES = r'''
- name: SNTP on, and the time zone
  corvane.unit.settings:
    unit: "{{ inventory_hostname }}"
    sntp_enabled: true
    sntp_server: 127.0.0.1
    timezone: Berlin
'''

RETURN = r'''
sent:
  description: The corvanectl set options sent, the password excluded.
  returned: always
  type: list
  elements: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.corvane.unit.plugins.module_utils.corvanectl import COMMON_ARGS, run

# option name -> (corvanectl option, how to read the unit's value from `settings`)
ADDRESS_FIELDS = [
    ('ip', '--ip', ('addresses', 'ip')),
    ('mask', '--mask', ('addresses', 'mask')),
    ('dns', '--dns', ('addresses', 'dns')),
    ('gateway', '--gateway', ('addresses', 'gateway')),
    ('sntp_server', '--sntp-server', ('sntp', 'server')),
]


def _get(settings, path):
    value = settings
    for key in path:
        value = value.get(key, {}) if isinstance(value, dict) else {}
    return value if value != {} else None


def _timezone_matches(wanted, zone):
    wanted = wanted.strip()
    if wanted.isdigit():
        return int(wanted) == zone.get('index')
    return wanted.lower() in (zone.get('name') or '').lower()


def plan(params, settings):
    """What to send and the before/after of each changed value."""
    args, before, after = [], {}, {}
    for name, option, path in ADDRESS_FIELDS:
        wanted = params.get(name)
        if wanted is None:
            continue
        current = _get(settings, path)
        # Taken as given: corvanectl refuses what is no address, blanks included.
        if str(wanted) != current:
            args += [option, str(wanted)]
            before[name], after[name] = current, str(wanted)
    if params.get('sntp_enabled') is not None:
        current = bool(_get(settings, ('sntp', 'enabled')))
        if params['sntp_enabled'] != current:
            args += ['--sntp', 'on' if params['sntp_enabled'] else 'off']
            before['sntp_enabled'], after['sntp_enabled'] = current, params['sntp_enabled']
    if params.get('timezone') is not None:
        zone = settings.get('time_zone') or {}
        if not _timezone_matches(params['timezone'], zone):
            args += ['--timezone', params['timezone']]
            before['timezone'], after['timezone'] = zone.get('name'), params['timezone']
    if params.get('clock') == 'now':
        args += ['--clock', 'now']
        before['clock'], after['clock'] = settings.get('clock'), 'now'
    return args, before, after


def main():
    spec = dict(COMMON_ARGS)
    spec.update(
        ip=dict(type='str'), mask=dict(type='str'), dns=dict(type='str'), gateway=dict(type='str'),
        sntp_enabled=dict(type='bool'), sntp_server=dict(type='str'), timezone=dict(type='str'),
        clock=dict(type='str', choices=['now']),
    )
    module = AnsibleModule(argument_spec=spec, supports_check_mode=True)
    settings = run(module, 'settings')
    args, before, after = plan(module.params, settings)
    changed = bool(args)
    if changed:
        # In check mode too the values are checked, by the same rules and
        # against the unit's own values, so a task that would fail says so.
        run(module, 'set', *(['--check'] + args if module.check_mode else args))
    result = dict(changed=changed, sent=args)
    if module._diff:
        result['diff'] = dict(before=before, after=after)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
