// Heating and air measurement of the greenhouse.
package Climate {
    private import ScalarValues::*;
    doc /* The air side of the greenhouse: a heater and the sensors that watch it. */

    port def CommandPort {
        in attribute setting : Real;
    }

    item def Reading {
        attribute value : Real;
    }

    port def ReadingPort {
        out item reading : Reading;
    }

    part def Heater {
        attribute powerWatts : Real = 1500.0;
        port power : PowerPort;
    }

    port def PowerPort {
        in attribute watts : Real;
    }

    part def TemperatureSensor {
        attribute reading : Real;
        port output : ReadingPort;
    }

    part def ClimateUnit {
        port command : CommandPort;
        part heater : Heater[1];
        part sensor : TemperatureSensor[1..2];
    }
}
