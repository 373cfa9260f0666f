'''Improv props for the bluez5 template of python-dbusmock: a device that advertises the Improv
service (or its service data), with its GATT service and the four Improv characteristics, and a log
of the StartNotify calls in the order they came.

Load it after bluez5 with org.freedesktop.DBus.Mock.AddTemplate on "/".
'''

import dbus

from dbusmock import mockobject

MOCK_IFACE = 'org.lumaforge.ImprovMock'
DEVICE_IFACE = 'org.bluez.Device1'
SERVICE_IFACE = 'org.bluez.GattService1'
CHAR_IFACE = 'org.bluez.GattCharacteristic1'
IMPROV_SERVICE = '00467768-6228-2272-4663-277478268000'
IMPROV_DATA = '00004677-0000-1000-8000-00805f9b34fb'

NOTIFY_LOG = []


def load(_mock, _parameters):
    pass


def start_notify(char):
    NOTIFY_LOG.append(str(char.props[CHAR_IFACE]['UUID']))
    char.props[CHAR_IFACE]['Notifying'] = dbus.Boolean(True)


def read_value(char, _options):
    return char.props[CHAR_IFACE]['Value']


def write_value(char, value, _options):
    char.props[CHAR_IFACE]['Value'] = dbus.Array(value, signature='y')


@dbus.service.method(MOCK_IFACE, in_signature='sssnbays', out_signature='s')
def AddImprovDevice(self, adapter, address, name, rssi, lists_service, service_data, missing):
    '''A device on `adapter`; `name` empty: none. `missing`: the last digit of one Improv
    characteristic to leave out, or empty.'''
    path = self.AddDevice(adapter, address, name)
    device = mockobject.objects[path]
    props = device.props[DEVICE_IFACE]
    if not name:
        del props['Name']
    props['RSSI'] = dbus.Int16(rssi)
    props['UUIDs'] = dbus.Array([IMPROV_SERVICE] if lists_service else [], signature='s')
    data = {IMPROV_DATA: dbus.Array(service_data, signature='y', variant_level=1)} if service_data else {}
    props['ServiceData'] = dbus.Dictionary(data, signature='sv')
    props['ServicesResolved'] = dbus.Boolean(True)

    service = path + '/service0010'
    self.AddObject(service, SERVICE_IFACE, {
        'UUID': dbus.String(IMPROV_SERVICE.upper()),
        'Device': dbus.ObjectPath(path),
        'Primary': dbus.Boolean(True),
    }, [])
    for digit, flags in (('1', ['read', 'notify']), ('2', ['read', 'notify']), ('3', ['write']),
                         ('4', ['read', 'notify'])):
        if digit == missing:
            continue
        char = f'{service}/char001{digit}'
        self.AddObject(char, CHAR_IFACE, {
            'UUID': dbus.String(f'00467768-6228-2272-4663-27747826800{digit}'.upper()),
            'Service': dbus.ObjectPath(service),
            'Value': dbus.Array([], signature='y'),
            'Notifying': dbus.Boolean(False),
            'Flags': dbus.Array(flags, signature='s'),
        }, [
            ('StartNotify', '', '', start_notify),
            ('StopNotify', '', '', ''),
            ('ReadValue', 'a{sv}', 'ay', read_value),
            ('WriteValue', 'aya{sv}', '', write_value),
        ])
    return path


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def NotifyLog(_self):
    return dbus.Array(NOTIFY_LOG, signature='s')


@dbus.service.method(MOCK_IFACE, in_signature='oy', out_signature='')
def NotifyMany(_self, path, count):
    '''`count` value changes of the characteristic at `path`, values 0, 1, 2, ...'''
    char = mockobject.objects[path]
    for i in range(count):
        char.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as', [
            CHAR_IFACE, {'Value': dbus.Array([dbus.Byte(i)], signature='y', variant_level=1)}, []])
