// Heating and air measurement of the greenhouse.
package Climate {
    port def CommandPort {
        in attribute setting : Real;
    }

    part def Heater {
        attribute powerWatts : Real = 1500.0;
    }

    part def TemperatureSensor {
        attribute reading : Real;
    }

    part def ClimateUnit {
        port command : CommandPort;
        part heater : Heater;
        part sensor : TemperatureSensor;
    }
}
