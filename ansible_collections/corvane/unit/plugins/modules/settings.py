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
author: CorvaneTools developers (@corvane)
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
      - The time zone, as corvanectl's C(--timezone) takes it - the index of the unit's time-zone list, a display
        name, a unique part of one, or an IANA name such as C(Europe/Berlin).
      - corvanectl resolves it, in check mode too, so a zone that is unknown or ambiguous (C(GMT)) fails the
        task exactly as a real run would.
    type: str
  clock:
    description: C(now) sets the unit's clock to this machine's time.
    type: str
    choices: [now]
attributes:
  check_mode:
    support: full
    description:
      - In check mode the unit is read and corvanectl plans the change (C(corvanectl set --check)), with the same
        checks as a real run; nothing is sent.
  diff_mode:
    support: full
    description: Shows the unit's addresses, SNTP and time zone before and after (as they would be, in check mode).
'''

EXAMPLES = r'''
- name: SNTP on, and the time zone
  corvane.unit.settings:
    unit: "{{ inventory_hostname }}"
    sntp_enabled: true
    sntp_server: 127.0.0.1
    timezone: Europe/Berlin
'''

RETURN = r'''
before:
  description: The unit's settings before the task, as C(corvanectl --json settings) reports them.
  returned: success
  type: dict
  sample:
    addresses: {ip: 127.0.31.1, mask: 255.255.255.0, dns: 127.0.0.53, gateway: 127.0.31.254}
    sntp: {enabled: false, server: 127.0.0.1, last_status: disabled}
    time_zone: {index: 4, name: "(GMT+01:00) Brussels, Copenhagen, Madrid, Paris"}
    clock: "2026-12-13T13:22:06+01:00"
after:
  description:
    - The unit's settings after the task, read back from the unit.
    - In check mode, or when the address changed (the unit is then elsewhere), the settings as they would be.
  returned: success
  type: dict
  sample:
    addresses: {ip: 127.0.31.1, mask: 255.255.255.0, dns: 127.0.0.53, gateway: 127.0.31.254}
    sntp: {enabled: true, server: 127.0.0.53, last_status: failed}
    time_zone: {index: 3, name: "(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna"}
    clock: "2026-12-13T13:22:08+01:00"
changes:
  description: Each option that changed (or would, in check mode), with the unit's value before and the new one.
  returned: success
  type: list
  elements: dict
  sample:
    - {option: sntp_enabled, before: false, after: true}
    - {option: timezone, before: 4, after: 3}
sent:
  description: The corvanectl set options sent (none in check mode), the password excluded.
  returned: success
  type: list
  elements: str
  sample: ["--sntp", "on", "--timezone", "3"]
'''

import copy

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.corvane.unit.plugins.module_utils.corvanectl import COMMON_ARGS, run, unit_data

# option name -> (corvanectl option, where the unit's value is in `settings`)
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
        if not isinstance(value, dict):
            return None
        value = value.get(key)
    return value


def _put(settings, path, value):
    for key in path[:-1]:
        settings = settings.setdefault(key, {})
    settings[path[-1]] = value


def _zone_key(settings):
    # corvanectl's key for the time zone, whichever spelling it prints.
    return 'timeZone' if 'timeZone' in settings and 'time_zone' not in settings else 'time_zone'


def requested_args(params):
    # Every value given, as corvanectl takes it: the check runs on all of them,
    # as the real run would.
    args = []
    for name, option, path in ADDRESS_FIELDS:
        if params.get(name) is not None:
            args += [option, str(params[name])]
    if params.get('sntp_enabled') is not None:
        args += ['--sntp', 'on' if params['sntp_enabled'] else 'off']
    if params.get('timezone') is not None:
        args += ['--timezone', params['timezone']]
    if params.get('clock') == 'now':
        args += ['--clock', 'now']
    return args


def plan(params, settings, zone):
    '''What differs from the unit: the options to send, the list of changes and
    the settings as they will be. zone is the list entry corvanectl resolved
    the time zone to.'''
    args, changes, after = [], [], copy.deepcopy(settings)
    for name, option, path in ADDRESS_FIELDS:
        wanted = params.get(name)
        if wanted is None:
            continue
        current = _get(settings, path)
        if str(wanted) != current:
            args += [option, str(wanted)]
            changes.append(dict(option=name, before=current, after=str(wanted)))
            _put(after, path, str(wanted))
    if params.get('sntp_enabled') is not None:
        current = bool(_get(settings, ('sntp', 'enabled')))
        if params['sntp_enabled'] != current:
            args += ['--sntp', 'on' if params['sntp_enabled'] else 'off']
            changes.append(dict(option='sntp_enabled', before=current, after=params['sntp_enabled']))
            _put(after, ('sntp', 'enabled'), params['sntp_enabled'])
    if zone is not None:
        key = _zone_key(settings)
        current = _get(settings, (key, 'index'))
        if zone.get('index') != current:
            # The resolved index goes out, so the real run sets the entry the check chose.
            args += ['--timezone', str(zone['index'])]
            changes.append(dict(option='timezone', before=current, after=zone.get('index')))
            after[key] = dict(zone)
    if params.get('clock') == 'now':
        args += ['--clock', 'now']
        changes.append(dict(option='clock', before=settings.get('clock'), after='now'))
    return args, changes, after


def comparable(settings, with_clock):
    '''The part of the settings a diff shows: what this module sets. The clock
    and the last synchronisation move on their own and would always differ.'''
    shown = dict(addresses=settings.get('addresses'), sntp=dict(settings.get('sntp') or {}))
    for moving in ('last_status', 'last_sync', 'lastStatus'):
        shown['sntp'].pop(moving, None)
    key = _zone_key(settings)
    shown[key] = settings.get(key)
    if with_clock:
        shown['clock'] = settings.get('clock')
    return shown


def main():
    spec = dict(COMMON_ARGS)
    spec.update(
        ip=dict(type='str'), mask=dict(type='str'), dns=dict(type='str'), gateway=dict(type='str'),
        sntp_enabled=dict(type='bool'), sntp_server=dict(type='str'), timezone=dict(type='str'),
        clock=dict(type='str', choices=['now']),
    )
    module = AnsibleModule(argument_spec=spec, supports_check_mode=True)
    before = unit_data(run(module, 'settings'))
    zone = None
    requested = requested_args(module.params)
    if requested:
        # corvanectl plans the change against the unit with a real run's
        # checks, so a value it would refuse fails here, in check mode too,
        # and the time zone is the entry it resolves to.
        checked = run(module, 'set', '--check', *requested)
        if module.params.get('timezone') is not None:
            zone = checked.get('time_zone')
            if not isinstance(zone, dict) or not isinstance(zone.get('index'), int):
                module.fail_json(msg='corvanectl did not say which time zone %r is' % module.params['timezone'])
    args, changes, after = plan(module.params, before, zone)
    sent = []
    if args and not module.check_mode:
        run(module, 'set', *args)
        sent = args
        if module.params.get('ip') is None or not any(c['option'] == 'ip' for c in changes):
            after = unit_data(run(module, 'settings'))
    result = dict(changed=bool(args), before=before, after=after, changes=changes, sent=sent)
    if module._diff:
        with_clock = module.params.get('clock') == 'now'
        result['diff'] = dict(before=comparable(before, with_clock), after=comparable(after, with_clock))
    module.exit_json(**result)


if __name__ == '__main__':
    main()
